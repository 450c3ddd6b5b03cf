// A picture of the built plug-in's editor, taken by kestrune-render while notes play: under a
// virtual X display when the machine has none.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"
#include "kit/HostileSettings.h"

namespace
{
namespace fs = std::filesystem;
using testing_support::shellQuoted;

/** The command prefix that gives kestrune-render a display, or nothing when none can be had. */
std::optional<std::string> displayPrefix()
{
    // An empty DISPLAY counts as unset. With a real display the prefix is an empty string, which
    // is a result of its own: the caller tests has_value(), so only nullopt makes a test skip.
    if (const char* display = std::getenv ("DISPLAY"); display != nullptr && *display != '\0')
        return std::string();
    // The trailing space matters, because callers paste the prefix straight in front of "env".
    // With -a, xvfb-run picks a free server number, so tests running side by side do not claim the
    // same display.
    if (testing_support::runCommand ("command -v xvfb-run").exitCode == 0)
        return std::string ("xvfb-run -a ");
    return std::nullopt;
}

// Compares two accounts of the editor's size, the one kestrune-render prints and the one decoded
// from the picture, then looks at the pixels to tell a drawn editor from a blank one.
TEST (EditorScreenshot, IsAPngOfTheEditorsSize)
{
    const auto prefix = displayPrefix();
    if (! prefix.has_value())
        GTEST_SKIP() << "no display and no xvfb-run";

    // VST3 only: the LV2 hosting's embedded editor window sometimes stays undrawn under load.
    for (const auto* bundle : { KESTRUNE_VST3 })
    {
        SCOPED_TRACE (bundle);
        // A new folder for each pass, so a picture or a WAV found below cannot be left over from
        // another bundle.
        testing_support::TempFolder folder;
        fs::create_directories (folder / "library");
        const auto png = folder / "editor.png";
        const auto result = testing_support::runCommand (
            *prefix + "env KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string()) + " " + shellQuoted (KESTRUNE_RENDER)
            + " " + shellQuoted (bundle) + " " + shellQuoted ((folder / "out.wav").string())
            + " --length 1 --note E2,0,0.8 --screenshot " + shellQuoted (png.string()) + " --screenshot-after 400");
        ASSERT_EQ (result.exitCode, 0) << result.output;

        int width = 0, height = 0;
        // The position is used as an offset into the output, so it has to be checked against npos
        // before the scan.
        const auto at = result.output.find ("editor: ");
        ASSERT_NE (at, std::string::npos) << result.output;
        // The scan returns how many numbers it converted: "editor: 800x600" gives 2, while a line
        // cut off after the width gives 1 and fails.
        ASSERT_EQ (std::sscanf (result.output.c_str() + at, "editor: %dx%d", &width, &height), 2);
        EXPECT_GT (width, 100);
        EXPECT_GT (height, 100);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (juce::File (png.string()).loadFileAsData (bytes)) << png;
        // A PNG signature is 8 bytes long, so a file no longer than that holds no picture; this
        // also keeps the read of bytes 1 to 3 below within the data.
        ASSERT_GT (bytes.getSize(), 8u);
        // The signature's first byte is 0x89 and the letters follow it, hence the offset of 1.
        EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()) + 1, 3), "PNG");
        const auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (image.isValid()) << "not a picture: " << png;
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), height);

        // The editor's controls are in it: more than a blank window's colour or two.
        std::set<juce::uint32> colours;
        // Every second pixel of every second row, about a quarter of the picture, is enough to
        // count colours.
        for (int y = 0; y < height; y += 2)
            for (int x = 0; x < width; x += 2)
                colours.insert (image.getPixelAt (x, y).getARGB());
        EXPECT_GT (colours.size(), 8u);
        // Taking the picture must not replace the render: the audio file is still written.
        EXPECT_TRUE (fs::exists (folder / "out.wav"));
    }
}

// Each damaged file is planted where the render process will look for its settings, with HOME and
// XDG_CONFIG_HOME pointing into the temporary folder so that the user's own settings stay out of
// the test. The editor must still open and be pictured, and the file must keep its bytes.
TEST (EditorScreenshot, BothEditorsOpenOverADamagedSettingsFile)
{
    const auto prefix = displayPrefix();
    if (! prefix.has_value())
        GTEST_SKIP() << "no display and no xvfb-run";

    for (const auto& [name, bytes] : hostile::settingsFiles)
        for (const auto* bundle : { KESTRUNE_VST3, KESTRUNE_GUITAR_VST3 })
        {
            SCOPED_TRACE (name + " " + bundle);
            testing_support::TempFolder folder;
            fs::create_directories (folder / "library");
            // The folder has to exist before the settings file can be written into it.
            fs::create_directories (folder / "config" / "Kestrune");
            const auto settings = juce::File ((folder / "config" / "Kestrune" / "Kestrune.settings").string());
            ASSERT_TRUE (settings.replaceWithData (bytes.data(), bytes.size()));

            // A hang ends at the time limit with status 124 instead of holding the test run.
            const auto result = testing_support::runCommand (
                *prefix + "env HOME=" + shellQuoted (folder.path().string()) + " XDG_CONFIG_HOME=" + shellQuoted ((folder / "config").string())
                + " KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string()) + " timeout 60 " + shellQuoted (KESTRUNE_RENDER) + " "
                + shellQuoted (bundle) + " " + shellQuoted ((folder / "out.wav").string()) + " --length 0.5 --note E2,0,0.4 --screenshot "
                + shellQuoted ((folder / "editor.png").string()) + " --screenshot-after 200");
            // A failure here does not end the test, so the picture and the settings file are still
            // checked and reported for the same case.
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (fs::exists (folder / "editor.png")) << result.output;

            juce::MemoryBlock after;
            ASSERT_TRUE (settings.loadFileAsData (after));
            // The string is built with an explicit size, so zero bytes inside a damaged file are
            // compared too instead of ending the text early.
            EXPECT_EQ (std::string (static_cast<const char*> (after.getData()), after.getSize()), bytes) << "left as it was";
        }
}

TEST (EditorScreenshot, WithoutADisplayItSaysSo)
{
    testing_support::TempFolder folder;
    // Removing DISPLAY from the child's environment gives the same result on a machine with a
    // screen, so this test needs neither displayPrefix() nor a skip.
    const auto result = testing_support::runCommand ("env -u DISPLAY " + shellQuoted (KESTRUNE_RENDER) + " " + shellQuoted (KESTRUNE_VST3)
                                                     + " --length 0.1 --screenshot " + shellQuoted ((folder / "e.png").string()));
    EXPECT_EQ (result.exitCode, 1);
    // The whole message is matched up to its line break, so a change of its wording has to be made
    // here as well.
    EXPECT_NE (result.output.find ("kestrune-render: --screenshot needs a display, and there is none (DISPLAY is not set or "
                                   "cannot be opened); on a machine without one, run under xvfb-run -a\n"),
               std::string::npos)
        << result.output;
}
} // namespace
