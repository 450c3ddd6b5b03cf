/*
 * Reads a saved plug-in state and accepts it only if its contents match the format the plug-in is
 * loaded through. readHostState() loads the file under a size limit and asks hostStateForm() what
 * the bytes are, then either returns them unchanged or fails with a message that says what the
 * file holds instead.
 */
#include "HostState.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "RenderFailure.h"

#include "io/InputFile.h"
#include "io/Utf8Text.h"
#include "io/XmlReader.h"

// Judges by content alone, never by file name. Data that fits none of the known forms is unknown,
// not an error.
HostStateForm hostStateForm (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    // Four tag bytes and four length bytes come before the text, so more than 8 bytes are needed
    // for any text to exist.
    if (size > 8 && std::memcmp (bytes, "VC2!", 4) == 0)
    {
        // The text ends at its stored length, the data's end or a zero byte, as the framework reads it.
        std::uint32_t stored = 0;
        // The length is little-endian: bytes 10 01 00 00 (hex) give 0x110, or 272. The cast to
        // unsigned keeps bytes above 0x7f from being sign-extended into the higher ones.
        for (int i = 3; i >= 0; --i)
            stored = (stored << 8) | (std::uint8_t) bytes[4 + i];
        if (stored == 0 || stored > 0x7fffffffu) // the framework reads no text then
            return HostStateForm::unknown;
        const auto* text = bytes + 8;
        // A stored length beyond the data is cut to what is there: 108 bytes claiming 500 leave
        // 100 to search.
        const auto available = std::min<std::size_t> (stored, size - 8);
        const auto length = (std::size_t) (std::find (text, text + available, '\0') - text);
        const auto xml = xmlreader::parse (text, length);
        if (xml == nullptr)
            return HostStateForm::unknown;
        // Both forms share the binary wrapper, so only the root tag tells a host's state from a
        // plug-in's own chunk.
        return xml->getTagName() == "VST3PluginState" ? HostStateForm::vst3 : HostStateForm::pluginChunk;
    }

    // The framework's LV2 host saves the preset it would restore: a Turtle description, in text.
    const std::string_view text (bytes, size);
    if (utf8text::isValid (bytes, size) && text.find ('\0') == std::string_view::npos && text.find ("a pset:Preset") != std::string_view::npos
        && text.find ("lv2:appliesTo") != std::string_view::npos)
        return HostStateForm::lv2;
    return HostStateForm::unknown;
}

juce::MemoryBlock readHostState (const std::string& path, const std::string& formatName)
{
    const auto file = InputFile::open (path, maxHostStateBytes);
    if (! file.isOpen())
        fail ("could not read the state file " + path + ": " + file.describe());
    std::vector<char> bytes;
    if (! file.readAll (bytes))
        fail ("could not read the state file " + path + ": it cannot be read to its end");

    const auto form = hostStateForm (bytes.data(), bytes.size());
    // Any format name other than "LV2" is held to the VST3 form.
    const auto wanted = formatName == "LV2" ? HostStateForm::lv2 : HostStateForm::vst3;
    if (form != wanted)
    {
        const std::string saved = "kestrune-render restores the states its --state-out saves through the same plug-in format";
        switch (form)
        {
            case HostStateForm::vst3:
            case HostStateForm::lv2:
                fail ("the state file " + path + " is a state saved through " + (form == HostStateForm::vst3 ? "VST3" : "LV2")
                      + ", and the plug-in is loaded through " + formatName + ": " + saved);
            case HostStateForm::pluginChunk:
                fail ("the state file " + path + " holds a plug-in's own chunk, not a host's state: " + saved);
            case HostStateForm::unknown:
                break;
        }
        // Reached only for the unknown form, as the other cases end in fail().
        fail ("the state file " + path + " is not a plug-in state: " + saved);
    }
    // The block takes its own copy, so it outlives the local buffer.
    return juce::MemoryBlock (bytes.data(), bytes.size());
}
