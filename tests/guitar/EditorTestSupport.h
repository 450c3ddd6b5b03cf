#pragma once

// Helpers of the guitar editor's tests: a sample library of their own, the message loop, and
// components painted into images.

#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "guitar/dsp/Fretboard.h"
#include "guitar/plugin/GuitarProcessor.h"
#include "guitar/plugin/SampleBankLoader.h"
#include "guitar/ToneBank.h"
#include "kit/ParameterKnob.h"

namespace editor_test
{
/** The editor's child with this component ID, as T (the test fails when there is none). */
template <typename T = juce::Component>
T& child (juce::Component& editor, const juce::String& id)
{
    if (auto* found = dynamic_cast<T*> (editor.findChildWithID (id)))
        return *found;
    throw std::runtime_error ("no child " + id.toStdString());
}

/** Knob i of the editor's table (bend time, strum, release, palm mute, depth, rate, delay, tone,
    volume, wheel). */
inline ParameterKnob& knob (juce::Component& editor, int i)
{
    static constexpr std::array<const char*, 10> ids { "bendTime", "strum", "release", "mute", "vibDepth",
                                                       "vibRate", "vibDelay", "tone", "volume", "wheelRange" };
    return child<ParameterKnob> (editor, ids[(size_t) i]);
}

inline void runMessageLoop (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** A library folder (with an "amps" folder, so the settings file may name it) that
    KESTRUNE_LIBRARY points at while the object lives, unless `useEnvironment` is false. */
class ScopedLibrary
{
public:
    explicit ScopedLibrary (bool useEnvironment = true) : setsEnvironment (useEnvironment)
    {
        root.getChildFile ("amps").createDirectory();
        if (setsEnvironment)
        {
            previous = juce::String (std::getenv ("KESTRUNE_LIBRARY"));
            setenv ("KESTRUNE_LIBRARY", root.getFullPathName().toRawUTF8(), 1);
        }
    }

    ~ScopedLibrary()
    {
        if (setsEnvironment)
            setenv ("KESTRUNE_LIBRARY", previous.toRawUTF8(), 1);
        root.deleteRecursively();
    }

    /** Three decaying sines per string for the "Bridge" pickup (the default one). */
    void writeSamples() const
    {
        guitartest::writeToneBank (root.getChildFile ("guitar/egfxset/Bridge"), 3, 48000, 24000.0);
    }

    /** A solid picture "art/<name>" (PNG or JPEG by the name's extension). */
    void writePicture (const juce::String& name, juce::Colour colour) const
    {
        const auto file = root.getChildFile ("art").getChildFile (name);
        file.getParentDirectory().createDirectory();
        juce::Image image (juce::Image::RGB, 64, 40, false);
        image.clear (image.getBounds(), colour);
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();
        if (file.hasFileExtension ("png"))
            juce::PNGImageFormat().writeImageToStream (image, out);
        else
        {
            juce::JPEGImageFormat jpeg;
            jpeg.setQuality (1.0f);
            jpeg.writeImageToStream (image, out);
        }
    }

    juce::File root = juce::File::createTempFile ("guitar-editor-library");

private:
    bool setsEnvironment;
    juce::String previous;
};

/** Waits (briefly) until the loader is idle with `status`. */
inline bool waitForStatus (const GuitarProcessor& processor, GuitarProcessor::LoadStatus status)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (! processor.isLoaderBusy() && processor.getLoadStatus() == status)
            return true;
        juce::Thread::sleep (2);
    }
    return false;
}

/** The component with its children, painted into an opaque image of its size. */
inline juce::Image snapshot (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, std::max (c.getWidth(), 1), std::max (c.getHeight(), 1), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    c.paintEntireComponent (g, true);
    return image;
}
} // namespace editor_test
