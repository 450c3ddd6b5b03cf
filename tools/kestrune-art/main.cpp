// kestrune-art: writes the embedded logo picture, a wordmark in the kit's bold face on black.
//
//   kestrune-art logo OUT.png

#include <cstring>
#include "kit/Colours.h"
#include "kit/FlameLogo.h"
#include "kit/UiFont.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <string>
#include "io/OutputFile.h"
#include "io/Utf8Text.h"

namespace
{
constexpr int logoWidth = 653;
constexpr int logoHeight = 244;

// The product name in two parts, as the type logo sets it: a pale first part and the short form
// in a yellow-to-ember gradient, side by side on one baseline, with a thin ember rule below.
juce::Image makeLogo()
{
    juce::Image image (juce::Image::RGB, logoWidth, logoHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);

    const auto name = juce::String (FlameLogo::productName).toUpperCase();
    const auto second = juce::String (FlameLogo::shortName).toUpperCase();
    const auto first = name.dropLastCharacters (second.length());

    // As large as fits with a margin of 36 pixels each side.
    auto font = truneui::uiFont (100.0f, true, 0.04f);
    font.setHeight (100.0f * std::min (1.5f, ((float) logoWidth - 72.0f) / font.getStringWidthFloat (name)));
    const auto w1 = font.getStringWidthFloat (first), w2 = font.getStringWidthFloat (second);
    const auto x = 0.5f * ((float) logoWidth - w1 - w2);
    const juce::Rectangle<float> line (x, 40.0f, w1 + w2 + 4.0f, 150.0f);

    g.setFont (font);
    g.setColour (juce::Colour (0xfffff4e2));
    g.drawText (first, line, juce::Justification::centredLeft, false);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffe08a), 0.0f, line.getY() + 0.3f * line.getHeight(),
                                             colours::ember, 0.0f, line.getY() + 0.85f * line.getHeight(), false));
    g.drawText (second, line.withTrimmedLeft (w1), juce::Justification::centredLeft, false);

    g.setGradientFill (juce::ColourGradient (colours::ember, x, 0.0f, colours::ember.withAlpha ((juce::uint8) 0),
                                             x + w1 + w2, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (x + 4.0f, 196.0f, w1 + w2 - 8.0f, 5.0f));
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    constexpr const char* usage = "usage: kestrune-art logo OUT.png\n"
                                  "       kestrune-art --help | --version\n";
    const std::string command = argc > 1 ? argv[1] : "";

    if ((command == "--help" || command == "-h") && argc == 2)
    {
        std::cout << usage << "Writes the embedded logo picture (653 x 244, RGB PNG).\n";
        return 0;
    }
    if (command == "--version" && argc == 2)
    {
        std::cout << "kestrune-art " << KESTRUNE_VERSION << '\n';
        return 0;
    }
    if (command != "logo" || argc != 3)
    {
        std::cerr << "kestrune-art: "
                  << (argc < 2            ? std::string ("no command given")
                      : command != "logo" ? "unknown command " + command
                                          : "logo takes an output file, not " + std::to_string (argc - 2) + " arguments")
                  << '\n'
                  << usage;
        return 2;
    }

    if (! utf8text::isValid (argv[2], std::strlen (argv[2])))
    {
        std::cerr << "kestrune-art: the output path is not valid UTF-8\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    // A tool ended by Ctrl-C, a kill or a closed terminal leaves no hidden file behind.
    removeUnfinishedOutputsOnSignals();
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
    if (out.isDirectory())
    {
        std::cerr << "kestrune-art: cannot write " << argv[2] << ": it is a folder\n";
        return 1;
    }
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (makeLogo(), encoded))
    {
        std::cerr << "kestrune-art: cannot make the picture for " << argv[2] << "\n";
        return 1;
    }
    if (const auto problem = OutputFile::writeWhole (out.getFullPathName().toStdString(), encoded.getData(), encoded.getDataSize());
        ! problem.empty())
    {
        std::cerr << "kestrune-art: cannot write " << argv[2] << ": " << problem << "\n";
        return 1;
    }
    return 0;
}
