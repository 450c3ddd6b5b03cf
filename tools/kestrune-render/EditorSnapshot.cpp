/*
 * Shows a plug-in's editor as a desktop window and saves what the X server displays there as a
 * PNG. The constructor checks for a display, creates and sizes the editor and puts it on the
 * desktop; save() then finds the editor's window in root coordinates, grabs that rectangle until
 * it shows more than a flat colour, and encodes and writes it. The helpers turn the server's pixel
 * layout into 8-bit RGB. Failures go through fail(), so anything opened is closed before it is
 * called.
 */
#include "EditorSnapshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

#include "RenderFailure.h"

#include "io/OutputFile.h"

namespace
{
// Opens and closes a connection of its own, because a DISPLAY that is set may still name a server
// that cannot be reached. An empty DISPLAY counts as unset.
bool hasDisplay()
{
    const auto* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

/** Xlib's own handler ends the process on any protocol error. A host must survive a plug-in
    editor's harmless ones (under a bare X server without a window manager, setting a window-manager
    property fails), so errors are ignored, as the framework's own applications do. */
int ignoreXError (Display*, XErrorEvent*) { return 0; }

// Counts the zero bits below a channel mask, so 0xff0000 gives 16. The test for zero is what ends
// the loop on an empty mask, which gives 0.
int shiftOf (unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Takes a channel value already shifted down and spreads its range over 0 to 255, rounding to
// nearest by adding half the maximum. With mask 0xf800 the maximum is 31, so 16 becomes (4080 +
// 15) / 31 = 132 and 31 becomes 255. An empty mask gives 0 instead of dividing by zero.
int scaleTo8Bits (unsigned long value, unsigned long mask)
{
    const auto max = mask >> shiftOf (mask);
    return max == 0 ? 0 : (int) ((value * 255 + max / 2) / max);
}
/** The screen's pixels in a rectangle, or a null image. */
juce::Image grab (Display* display, Window root, int x, int y, int w, int h)
{
    // The coordinates are the root window's, so whatever the screen shows in the rectangle is
    // copied, other windows on top included.
    auto* pixels = XGetImage (display, root, x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};

    // The image is left uncleared, since the loops below set each of its pixels.
    juce::Image image (juce::Image::RGB, w, h, false);
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int row = 0; row < h; ++row)
            for (int column = 0; column < w; ++column)
            {
                const auto value = XGetPixel (pixels, column, row);
                data.setPixelColour (column, row,
                                     juce::Colour ((juce::uint8) scaleTo8Bits ((value & pixels->red_mask) >> shiftOf (pixels->red_mask), pixels->red_mask),
                                                   (juce::uint8) scaleTo8Bits ((value & pixels->green_mask) >> shiftOf (pixels->green_mask), pixels->green_mask),
                                                   (juce::uint8) scaleTo8Bits ((value & pixels->blue_mask) >> shiftOf (pixels->blue_mask), pixels->blue_mask)));
            }
    }
    XDestroyImage (pixels);
    return image;
}

/** At most two colours on a coarse grid: nothing drawn yet. */
bool isFlat (const juce::Image& image)
{
    // Sampling every seventh pixel both ways keeps this cheap enough to repeat: a 700x350 picture
    // needs 5000 lookups. The third distinct colour settles the answer early.
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            if (colours.insert (image.getPixelAt (x, y).getARGB()).second && colours.size() > 2)
                return false;
    return true;
}
} // namespace

EditorSnapshot::EditorSnapshot (juce::AudioPluginInstance& instance, int width)
{
    if (! hasDisplay())
        fail ("--screenshot needs a display, and there is none (DISPLAY is not set or cannot be opened); on a machine "
              "without one, run under xvfb-run -a");

    // The handler is process-wide and stays installed, so it is set before the editor is created
    // and can cause its first errors.
    XSetErrorHandler (ignoreXError);
    editor.reset (instance.createEditorIfNeeded());
    if (editor == nullptr)
        fail ("the plug-in " + instance.getName().toStdString() + " has no editor");

    // Keeps the editor's proportions: asking a 600x400 editor for 800 gives 800x533. The editor's
    // own width is tested because it is the divisor.
    if (width > 0 && editor->getWidth() > 0)
    {
        const auto height = juce::roundToInt ((double) width * editor->getHeight() / editor->getWidth());
        editor->setSize (width, std::max (1, height));
    }

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->toFront (false);
}

// Takes the native window off the desktop while the editor still exists; the member then deletes
// it.
EditorSnapshot::~EditorSnapshot()
{
    if (editor != nullptr)
        editor->removeFromDesktop();
}

juce::Rectangle<int> EditorSnapshot::getBounds() const { return editor->getLocalBounds(); }

void EditorSnapshot::save (const juce::File& png)
{
    const auto path = png.getFullPathName().toStdString();
    auto* peer = editor->getPeer();
    if (peer == nullptr)
        fail ("the editor is not on the screen, so no picture can be taken for " + path);

    // A connection used for this picture alone. It has to be closed by hand on each way out,
    // before fail() is called.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        fail ("could not open the display to take the picture for " + path);

    const auto window = (Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto root = DefaultRootWindow (display);
    XSync (display, False);

    XWindowAttributes attributes {};
    int x = 0, y = 0;
    Window child = 0;
    // The window's own origin is translated to root coordinates, because its position attributes
    // are relative to its parent, which need not be the root.
    const bool placed = XGetWindowAttributes (display, window, &attributes) != 0
                        && XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child) != 0;

    XWindowAttributes rootAttributes {};
    XGetWindowAttributes (display, root, &rootAttributes);
    const int w = placed ? attributes.width : 0, h = placed ? attributes.height : 0;

    // The whole rectangle must lie on the root window, as XGetImage refuses one that reaches past
    // it. On a screen 1024 wide, an editor 800 wide at x = 300 ends at 1100 and is refused.
    if (! placed || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > rootAttributes.width || y + h > rootAttributes.height)
    {
        XCloseDisplay (display);
        fail ("the editor (" + std::to_string (w) + "x" + std::to_string (h) + ") does not fit on the screen ("
              + std::to_string (rootAttributes.width) + "x" + std::to_string (rootAttributes.height) + "), so no picture for "
              + path);
    }

    // The root window shows the editor together with the plug-in's own window inside it. A plug-in
    // window that has not drawn itself yet shows one flat colour: give it up to three more
    // seconds of message-loop time before taking what there is.
    juce::Image image;
    for (int attempt = 0; attempt < 30; ++attempt)
    {
        XSync (display, False);
        image = grab (display, root, x, y, w, h);
        if (image.isNull() || ! isFlat (image))
            break;
        // Running the message loop, not sleeping, lets the editor handle the events it needs to
        // draw. Thirty rounds of 100 ms make up the three seconds.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    XCloseDisplay (display);
    if (image.isNull())
        fail ("could not read the editor's pixels for " + path);

    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, encoded))
        fail ("could not make the picture " + path);
    if (const auto problem = OutputFile::writeWhole (path, encoded.getData(), encoded.getDataSize()); ! problem.empty())
        fail ("could not write the picture " + path + ": " + problem);
}
