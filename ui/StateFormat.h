#pragma once

// The state and preset family both plug-ins write: the parameter tree's XML wrapped as a host chunk
// ("VC2!", text length, one line of XML, a zero byte) and as ".ktpreset" preset files, with the rules
// for reading them back from outside bytes. No drawing code: juce_core and juce_data_structures only.

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <optional>

/** One plug-in's view of the family: its root tag, the property that names the applied preset and
    the properties that belong to a host state but never to a preset file.

    Every function may run on any non-audio thread; none keeps state besides the rules. Outside
    bytes are read by xmlreader::parse, never by the framework's parser: text that is not valid
    UTF-8 (the strict check of utf8text::isValid), not well-formed XML or nested deeper than
    xmlreader::maxDepth is refused like text that is not XML. */
class StateFormat
{
public:
    struct Rules
    {
        juce::String rootTag; ///< the state tree's type, e.g. "Kestrune"
        juce::Identifier presetNameKey; ///< the property holding the applied preset's name
        juce::StringArray stateOnlyKeys; ///< removed from every preset file (editor width, program...)
    };

    /** The chunk's magic number: the bytes "VC2!". */
    static constexpr juce::uint32 chunkMagic = 0x21324356;
    /** Preset files larger than this are refused unread: a real one is a few kilobytes. */
    static constexpr juce::int64 maxPresetFileBytes = 1ll << 20;
    /** The extension of preset files, without the dot. */
    static constexpr const char* presetExtension = "ktpreset";

    explicit StateFormat (Rules rules);

    const Rules& getRules() const noexcept { return rules; }

    /** True when the element's tag is this plug-in's root tag, ignoring letter case (without the
        framework's hasTagName, which asserts on a match that differs in case). */
    [[nodiscard]] bool hasRootTag (const juce::XmlElement& xml) const;

    //==============================================================================
    /** Writes the chunk exactly as the framework's binary XML wrapper does. */
    static void writeChunk (const juce::XmlElement& xml, juce::MemoryBlock& destination);

    /** The XML of a chunk with this plug-in's root tag; nullptr for anything else: fewer than 9
        bytes, another magic, a length of 0 or less, text that xmlreader::parse refuses, or
        another root. The text ends at the stored length, the chunk's end or a zero byte. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> readChunk (const void* data, int sizeInBytes) const;

    //==============================================================================
    /** The XML of a preset file of this plug-in; nullptr when the file is no plain file of at most
        `maxPresetFileBytes`, its text (UTF-8 up to a zero byte, or UTF-16 with a byte-order mark)
        is refused by xmlreader::parse, or has another root. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file) const;

    /** Turns a copy of the state into a preset: the preset-name property becomes `name`, the
        state-only properties go. */
    void makePresetCopy (juce::ValueTree& copy, const juce::String& name) const;

    /** Writes the tree as a preset file (the framework's default text format). Creates the parent
        folder; never replaces a folder, a device or a FIFO. True when the file was written. */
    [[nodiscard]] static bool writePresetFile (const juce::ValueTree& tree, const juce::File& file);

    /** `file` with the ".ktpreset" extension, added or replacing another one; the empty file stays
        empty. */
    [[nodiscard]] static juce::File withPresetExtension (const juce::File& file);

    //==============================================================================
    /** The plain default value of a parameter ID, or nothing for an ID the plug-in does not know. */
    using DefaultValue = std::function<std::optional<float> (const juce::String& parameterId)>;

    /** Replaces "PARAM" children whose "value" reads as a non-finite number ("nan", "inf", text a
        host or an editor made) by the parameter's default: the framework would pass them straight
        on to the signal chain. */
    static void sanitiseParameterValues (juce::ValueTree& tree, const DefaultValue& defaultFor);

    //==============================================================================
    /** A stored absolute path as a file: only paths of this platform ("/..." or "~...") are used;
        any other form gives the empty file. */
    [[nodiscard]] static juce::File storedAbsoluteFile (const juce::String& path);

    /** The path of `file` inside `root` with '/' separators, or empty when the root is empty or the
        file lies outside it. */
    [[nodiscard]] static juce::String libraryRelativePath (const juce::File& file, const juce::File& root);

private:
    Rules rules;
};
