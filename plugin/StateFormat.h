#pragma once

// The state and preset family both plug-ins write: the parameter tree's XML wrapped as a host chunk
// ("VC2!", text length, one line of XML, a zero byte) and as ".ktpreset" preset files, with the rules
// for reading them back from outside bytes, the names of what they store, and the steps of restoring
// and saving that both plug-ins take. No drawing code: juce_core and juce_data_structures only.

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <utility>
#include <vector>

#include "plugin/ParameterRows.h"

class PendingProgram;

/** One plug-in's view of the family: its root tag, the property that names the applied preset, the
    properties it stores, and the steps of restoring and saving its state (through StateFormat::Owner).

    Every function may run on any non-audio thread; none keeps state besides the rules. Outside
    bytes are read by xmlreader::parse, never by the framework's parser: text that is not valid
    UTF-8 (the strict check of utf8text::isValid), not well-formed XML or nested deeper than
    xmlreader::maxDepth is refused like text that is not XML. */
class StateFormat
{
public:
    /** The names of what both plug-ins store, each spelled here and nowhere else. */
    struct Keys
    {
        /** The host program: the effect's factory rig, the guitar's playing style (integer). */
        static constexpr const char* program = "program";
        /** The editor's width in pixels (integer). */
        static constexpr const char* windowWidth = "windowWidth";
        /** Written by nothing, removed from every preset all the same. */
        static constexpr const char* uiWidth = "uiWidth";
        /** The applied rig's or preset's name, as the effect stores it... */
        static constexpr const char* effectPresetName = "preset";
        /** ...and as the guitar stores it: stored projects hold both spellings. */
        static constexpr const char* guitarPresetName = "presetName";
        /** A parameter's child and its two properties. */
        static constexpr const char* parameter = "PARAM";
        static constexpr const char* parameterId = "id";
        static constexpr const char* parameterValue = "value";
    };

    struct Rules
    {
        juce::String rootTag; ///< the state tree's type, e.g. "Kestrune"
        juce::String productName; ///< the plug-in's name in messages, e.g. "Kestrune Guitar"
        juce::Identifier presetNameKey; ///< the property holding the applied preset's name
        /** Further properties the plug-in stores (besides the preset name, the program and the
            editor width); a restore drops every other one. */
        juce::StringArray storedKeys;
        /** Pairs of (relative path, absolute path) properties: a preset keeps a file that lies in
            the library by its relative path alone. */
        std::vector<std::pair<juce::Identifier, juce::Identifier>> libraryPaths;
        /** The plug-in's parameters: the IDs a state keeps, and the defaults of values that are no
            numbers. */
        params::Rows parameters;
    };

    /** The chunk's magic number: the bytes "VC2!". */
    static constexpr juce::uint32 chunkMagic = 0x21324356;
    /** Preset files larger than this are refused unread: a real one is a few kilobytes. */
    static constexpr juce::int64 maxPresetFileBytes = 1ll << 20;
    /** The longest text a restored property or parameter value may hold, in characters. Longer
        ones are dropped: no name or path this system writes comes near it, and it keeps every
        state a plug-in saves, and every preset made from it, within what the readers accept. */
    static constexpr int maxTextLength = 4096;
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
    /** A preset file read: its XML, or nullptr and the reason in the musician's words. */
    struct PresetRead
    {
        std::unique_ptr<juce::XmlElement> xml;
        juce::String problem;
    };

    /** The XML of a preset file of this plug-in, opened through io/InputFile; nullptr when the file
        is no plain file of at most `maxPresetFileBytes`, its text (UTF-8 up to a zero byte, or
        UTF-16 with a byte-order mark) is refused by xmlreader::parse, or has another root. The
        problem then says which: a file too large says so, with both sizes in bytes; anything else
        "... is not a <product> preset". */
    [[nodiscard]] PresetRead readPreset (const juce::File& file) const;

    /** Turns a copy of the state into a preset: the preset-name property becomes `name`, the
        state-only properties (program, editor widths) go, and a file kept by its library-relative
        path loses its absolute path. */
    void makePresetCopy (juce::ValueTree& copy, const juce::String& name) const;

    /** Writes the tree as a preset file (the framework's default text format) through the one
        writer (io/OutputFile): the parent folder made, a link written through, an old preset left
        as it was when the writing fails. Never replaces a folder, a device or a FIFO. True when the
        file was written. */
    [[nodiscard]] static bool writePresetFile (const juce::ValueTree& tree, const juce::File& file);

    /** `file` with the ".ktpreset" extension, added or replacing another one (kept when it already
        is one in any letter case); the empty file stays empty. */
    [[nodiscard]] static juce::File withPresetExtension (const juce::File& file);

    //==============================================================================
    /** The tree a stored state (chunk or preset) becomes: of this plug-in's type, holding what the
        plug-in knows and nothing else. Kept: the properties it stores, as stored, and one "PARAM"
        child per parameter ID of its rows (the last one of an ID, as the parameter tree
        would apply it), with its "id" and "value" alone; a value that reads as a non-finite
        number becomes the default. Dropped: every other property, child, text and attribute, and
        texts longer than maxTextLength (a parameter's then reads as absent: its default). So a
        state saved after it holds at most the plug-in's own few dozen elements and attributes. */
    [[nodiscard]] juce::ValueTree restoredTree (const juce::XmlElement& xml) const;

    /** Replaces "PARAM" children whose "value" reads as a non-finite number ("nan", "inf", text a
        host or an editor made) by the parameter's default: the framework would pass them straight
        on to the signal chain. Children of IDs not in the rows are left as they are. */
    static void sanitiseParameterValues (juce::ValueTree& tree, params::Rows parameters);

    //==============================================================================
    /** What the family's restore and save steps ask of a plug-in. Implemented by both processors;
        every call comes from a non-audio thread. */
    class Owner
    {
    public:
        virtual ~Owner() = default;

        virtual juce::var getStateProperty (const juce::Identifier& key) const = 0;
        virtual void setStateProperty (const juce::Identifier& key, const juce::var& value) = 0;
        /** A copy of the state with every parameter's present value, non-finite values replaced. */
        virtual juce::ValueTree copyState() const = 0;
        /** Makes `tree` the whole state (parameters and properties). */
        virtual void replaceState (const juce::ValueTree& tree) = 0;

        virtual int getProgramIndex() const = 0;
        virtual void setProgramIndex (int index) = 0;
        /** The host program change waiting for the message thread. */
        virtual PendingProgram& getPendingProgram() = 0;

        /** After a restore made `restored` (a copy) the state: what the plug-in does besides, such
            as choosing its program and loading files. */
        virtual void stateRestored (const juce::ValueTree& restored) = 0;
    };

    /** The host chunk of the owner's state: a program change still waiting is applied first, then
        the owner's "program" property is set when `storeProgram`, and the state copied while no
        restore or program change runs (both hold the pending program's lock). */
    void saveChunk (Owner& owner, juce::MemoryBlock& destination, bool storeProgram) const;

    /** Restores a chunk of this plug-in; anything else changes nothing. True when restored. */
    bool restoreChunk (Owner& owner, const void* data, int sizeInBytes) const;

    /** Makes the element's tree the owner's state: restoredTree, the waiting program change
        dropped, then the owner's own steps. Under the pending program's lock. */
    void restore (Owner& owner, const juce::XmlElement& xml) const;

    /** Restores a preset file, keeping the editor width and the program (stored again as
        "program"); the preset's name becomes the file's. The refusal's reason, or empty when the
        file was a preset of this plug-in. */
    [[nodiscard]] juce::String loadPreset (Owner& owner, const juce::File& file) const;

    /** Writes the owner's state as a preset file (makePresetCopy named after the file) and, when
        it was written, names the applied preset after it. True when written. */
    [[nodiscard]] bool savePreset (Owner& owner, const juce::File& file) const;

    //==============================================================================
    /** A stored absolute path as a file: only paths of this platform ("/..." or "~...") are used;
        any other form gives the empty file. */
    [[nodiscard]] static juce::File storedAbsoluteFile (const juce::String& path);

    /** The path of `file` inside `root` with '/' separators, or empty when the root is empty or the
        file lies outside it. */
    [[nodiscard]] static juce::String libraryRelativePath (const juce::File& file, const juce::File& root);

private:
    /** The properties a state of this plug-in holds. */
    [[nodiscard]] bool isStoredKey (const juce::String& key) const;

    Rules rules;
};
