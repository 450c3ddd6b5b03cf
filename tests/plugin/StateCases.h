#pragma once

// Stored states for the state tests of both plug-ins. At the edge of what the plug-ins read: as
// many XML nodes as the reader takes, as deep as it goes, the longest texts a restore keeps, a
// megabyte of text nobody knows and, for preset files, a file of the largest size read; each holds
// one known text and one known parameter value amid what the plug-in does not know, so a test can
// see it was accepted. And the files an earlier build saved (tests/fixtures/saved).

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin/StateFormat.h"
#include "io/XmlReader.h"

namespace uitest
{
struct StateLimitCase
{
    const char* what;
    std::string xml;
    juce::String knownText; // what the text property holds after the restore
};

/** The documents, for a plug-in with root `root`, a text property `textKey` and a parameter `id`
    set to `value`. Every one is just inside the reader's limits. */
inline std::vector<StateLimitCase> stateLimitCases (const std::string& root, const std::string& textKey, const std::string& id,
                                                    const std::string& value)
{
    const auto open = [&] (const std::string& text, const std::string& extra) {
        return "<" + root + " " + textKey + "=\"" + text + "\"" + extra + "><PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    };
    const auto close = "</" + root + ">";
    std::vector<StateLimitCase> cases;

    // Root, its text, the parameter element with its two attributes: five nodes; the rest are
    // attributes the plug-in does not know.
    std::string attributes;
    for (int i = 0; i < xmlreader::maxNodes - 5; ++i)
        attributes += " x" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";
    cases.push_back ({ "as many nodes as are read", open ("Kept", attributes) + close, "Kept" });

    std::string nested;
    for (int depth = 2; depth <= xmlreader::maxDepth; ++depth)
        nested += "<n>";
    for (int depth = 2; depth <= xmlreader::maxDepth; ++depth)
        nested += "</n>";
    cases.push_back ({ "as deep as is read", open ("Kept", "") + nested + close, "Kept" });

    // Each character becomes a ten-byte reference when written again.
    std::string wide;
    for (int i = 0; i < StateFormat::maxTextLength; ++i)
        wide += "\xf4\x8f\xbf\xbf"; // U+10FFFF
    cases.push_back ({ "the longest text kept", open (wide, "") + close, juce::String::fromUTF8 (wide.data(), (int) wide.size()) });

    cases.push_back ({ "a text too long to keep", open (std::string ((size_t) StateFormat::maxTextLength + 1, 'a'), "") + close, {} });

    cases.push_back ({ "a megabyte of unknown text", open ("Kept", " big=\"" + std::string (1 << 20, 'b') + "\"") + close, "Kept" });
    return cases;
}

/** `xml` as a host chunk: magic, text length, the text, a zero byte. */
inline juce::MemoryBlock chunkOf (const std::string& xml)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    out.writeInt ((int) StateFormat::chunkMagic);
    out.writeInt ((int) xml.size());
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    out.flush();
    return chunk;
}

/** `xml` padded with an unknown attribute after the root tag to exactly `bytes` bytes. */
inline std::string paddedTo (const std::string& xml, size_t bytes)
{
    const auto insertAt = xml.find (' ');
    const auto fill = bytes - xml.size() - std::string (" pad=\"\"").size();
    return xml.substr (0, insertAt) + " pad=\"" + std::string (fill, 'p') + "\"" + xml.substr (insertAt);
}

/** A state or preset file an earlier build saved, and what it stores. */
struct SavedFile
{
    explicit SavedFile (const juce::File& saved) : file (saved)
    {
        if (! file.loadFileAsData (bytes))
            return;
        // A preset is the XML text; a chunk holds it after its eight-byte head.
        bytes.append ("", 1);
        const auto* text = static_cast<const char*> (bytes.getData());
        xml = juce::parseXML (juce::String::fromUTF8 (isPreset() ? text : text + 8));
        bytes.setSize (bytes.getSize() - 1);
    }

    [[nodiscard]] bool isPreset() const { return file.hasFileExtension (StateFormat::presetExtension); }

    /** Each stored parameter's ID and value. */
    [[nodiscard]] std::vector<std::pair<juce::String, float>> parameters() const
    {
        std::vector<std::pair<juce::String, float>> values;
        if (xml != nullptr)
            for (const auto* parameter : xml->getChildWithTagNameIterator (StateFormat::Keys::parameter))
                values.emplace_back (parameter->getStringAttribute (StateFormat::Keys::parameterId),
                                     (float) parameter->getDoubleAttribute (StateFormat::Keys::parameterValue));
        return values;
    }

    juce::File file;
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::XmlElement> xml;
};
} // namespace uitest
