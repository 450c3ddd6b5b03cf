#pragma once

// Opening a hosted plug-in's editor on the screen and saving a picture of it. The editor of a VST3
// or LV2 plug-in draws into a native window of its own inside ours, which the framework's component
// snapshot cannot see, so the picture is read back from the X server.

#include <memory>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

class EditorSnapshot
{
public:
    /** Opens the editor (asking for `width` pixels when above 0) and shows it at the top left of
        the screen. Throws RenderFailure when there is no display or the plug-in has no editor.
        Message thread. */
    EditorSnapshot (juce::AudioPluginInstance& instance, int width);
    ~EditorSnapshot();

    EditorSnapshot (const EditorSnapshot&) = delete;
    EditorSnapshot& operator= (const EditorSnapshot&) = delete;

    /** The editor's size now, in pixels. */
    [[nodiscard]] juce::Rectangle<int> getBounds() const;

    /** Reads the editor's pixels from the screen and writes them as a PNG file. Throws
        RenderFailure naming the file when it cannot. Message thread. */
    void save (const juce::File& png);

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
