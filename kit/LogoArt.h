#pragma once

// The plug-in's one logo picture, shared by all its open editors.

#include <juce_graphics/juce_graphics.h>

namespace truneui
{
/** Made (and the picture loaded) when the first FlameLogo of a plug-in is built, through a
    juce::SharedResourcePointer, and destroyed with the last one; so the library folder in use
    then decides the picture. [message thread] */
class LogoArt
{
public:
    /** Loads "logo.png", "logo.jpg" or "logo.jpeg" from the library's "art" folder (the first that
        decodes), else the embedded picture, and keys it when opaque. */
    LogoArt();

    /** Same, with the library root given (for tests and tools). */
    explicit LogoArt (const juce::File& libraryRoot);

    /** The first picture that decodes: the library's candidates in order, then the embedded one.
        Damaged and oversized candidates are skipped. Null only if even the embedded one fails. */
    [[nodiscard]] static juce::Image loadPicture (const juce::File& libraryRoot);

    /** A picture without alpha, or whose four corners are all (nearly) opaque, comes back keyed:
        black becomes transparent, and each pixel keeps its hue at full brightness with an alpha
        rising with its brightest channel. A picture with real transparency comes back as it is. */
    [[nodiscard]] static juce::Image keyed (const juce::Image& picture);

    juce::Image image; // null when there is no picture at all
};
} // namespace truneui
