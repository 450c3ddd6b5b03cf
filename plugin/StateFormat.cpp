#include "plugin/StateFormat.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <map>

#include "io/InputFile.h"
#include "io/OutputFile.h"
#include "plugin/PendingProgram.h"
#include "plugin/PlatformFolders.h"
#include "io/XmlReader.h"

namespace
{
const juce::Identifier parameterType (StateFormat::Keys::parameter);
const juce::Identifier parameterIdKey (StateFormat::Keys::parameterId);
const juce::Identifier parameterValueKey (StateFormat::Keys::parameterValue);

/** A size in bytes, exactly: a file one byte over the limit reads as over it. */
juce::String bytesText (std::uint64_t bytes) { return juce::String (std::to_string (bytes)) + " bytes"; }

/** True when `file` may be written as a preset: nothing there yet (and no dangling link), or a plain
    file (or a link to one) to replace. A folder, a device or a FIFO is never replaced. */
bool isReplaceableFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, error);

    if (status.type() == std::filesystem::file_type::not_found)
        return ! std::filesystem::is_symlink (std::filesystem::symlink_status (path, error));

    return ! error && std::filesystem::is_regular_file (status);
}

/** A stored text short enough to keep. */
bool keepable (const juce::String& text)
{
    return text.length() <= StateFormat::maxTextLength;
}
} // namespace

StateFormat::StateFormat (Rules r) : rules (std::move (r)) {}

bool StateFormat::hasRootTag (const juce::XmlElement& xml) const
{
    return xml.getTagName().equalsIgnoreCase (rules.rootTag);
}

//==============================================================================
void StateFormat::writeChunk (const juce::XmlElement& xml, juce::MemoryBlock& destination)
{
    {
        juce::MemoryOutputStream out (destination, false);
        out.writeInt ((int) chunkMagic);
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) destination.getSize() - 9);
    destination.copyFrom (&length, 4, sizeof (length));
}

std::unique_ptr<juce::XmlElement> StateFormat::readChunk (const void* data, int sizeInBytes) const
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != chunkMagic)
        return nullptr;

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return nullptr;

    // The text may end early at a zero byte; it never runs past the chunk.
    const auto* text = bytes + 8;
    const int available = std::min (length, sizeInBytes - 8);
    int textBytes = 0;
    while (textBytes < available && text[textBytes] != 0)
        ++textBytes;

    auto xml = xmlreader::parse (text, (size_t) textBytes);

    if (xml == nullptr || ! hasRootTag (*xml))
        return nullptr;

    return xml;
}

//==============================================================================
StateFormat::PresetRead StateFormat::readPreset (const juce::File& file) const
{
    PresetRead read;
    const auto refused = [&] {
        read.xml = nullptr;
        read.problem = file.getFileName() + " is not a " + rules.productName + " preset";
        return std::move (read);
    };

    if (file == juce::File())
        return refused();
    const auto opened = InputFile::open (file.getFullPathName().toStdString(), (std::uint64_t) maxPresetFileBytes);
    if (opened.problem() == InputFile::Problem::tooLarge)
    {
        read.problem = file.getFileName() + " is too large for a preset (" + bytesText (opened.size()) + "; a " + rules.productName
                       + " preset is at most " + bytesText ((std::uint64_t) maxPresetFileBytes) + ")";
        return read;
    }
    std::vector<char> bytes;
    if (! opened.isOpen() || ! opened.readAll (bytes))
        return refused();

    const auto* data = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto size = bytes.size();

    if (size >= 2 && ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff)))
    {
        // A text editor may have saved the preset as UTF-16; the framework decodes that safely.
        read.xml = xmlreader::parse (juce::String::createStringFromData (data, (int) size));
    }
    else
    {
        // The text ends at a zero byte, as in a chunk.
        size_t end = 0;
        while (end < size && data[end] != 0)
            ++end;

        read.xml = xmlreader::parse (reinterpret_cast<const char*> (data), end);
    }

    if (read.xml == nullptr || ! hasRootTag (*read.xml))
        return refused();

    return read;
}

void StateFormat::makePresetCopy (juce::ValueTree& copy, const juce::String& name) const
{
    copy.setProperty (rules.presetNameKey, name, nullptr);
    for (const auto* key : { Keys::windowWidth, Keys::uiWidth, Keys::program })
        copy.removeProperty (key, nullptr);

    // Library files are kept by their relative path alone, so the preset follows the library to
    // another machine; files outside it keep their absolute path.
    for (const auto& [relative, absolute] : rules.libraryPaths)
        if (copy.getProperty (relative).toString().isNotEmpty())
            copy.removeProperty (absolute, nullptr);
}

bool StateFormat::writePresetFile (const juce::ValueTree& tree, const juce::File& file)
{
    if (! isReplaceableFile (file))
        return false;

    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;

    // The framework's own writing of a file would replace a link by a plain file; the one writer
    // writes through it, and a failure (a full disk) leaves the old preset as it was.
    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat());
    return OutputFile::writeWhole (file.getFullPathName().toStdString(), text.getData(), text.getDataSize()).empty();
}

juce::File StateFormat::withPresetExtension (const juce::File& file)
{
    if (file == juce::File() || file.hasFileExtension (presetExtension))
        return file;

    return file.withFileExtension (presetExtension);
}

//==============================================================================
bool StateFormat::isStoredKey (const juce::String& key) const
{
    return key == rules.presetNameKey.toString() || key == Keys::program || key == Keys::windowWidth || rules.storedKeys.contains (key);
}

juce::ValueTree StateFormat::restoredTree (const juce::XmlElement& xml) const
{
    // The tree keeps its own type whatever the letter case of the element's tag.
    juce::ValueTree tree { juce::Identifier (rules.rootTag) };

    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const auto& value = xml.getAttributeValue (i);
        if (isStoredKey (xml.getAttributeName (i)) && keepable (value))
            tree.setProperty (xml.getAttributeName (i), value, nullptr);
    }

    // The parameter tree applies the last child of an ID; that one is kept, in its place.
    std::map<juce::String, const juce::XmlElement*> lastOfId;
    for (const auto* child : xml.getChildWithTagNameIterator (Keys::parameter))
    {
        const auto id = child->getStringAttribute (Keys::parameterId);
        if (params::find (rules.parameters, id) != nullptr)
            lastOfId[id] = child;
    }

    for (const auto* child : xml.getChildWithTagNameIterator (Keys::parameter))
    {
        const auto id = child->getStringAttribute (Keys::parameterId);
        const auto found = lastOfId.find (id);
        if (found == lastOfId.end() || found->second != child)
            continue;

        juce::ValueTree parameter (parameterType);
        parameter.setProperty (parameterIdKey, id, nullptr);
        if (child->hasAttribute (Keys::parameterValue) && keepable (child->getStringAttribute (Keys::parameterValue)))
            parameter.setProperty (parameterValueKey, child->getStringAttribute (Keys::parameterValue), nullptr);
        tree.appendChild (parameter, nullptr);
    }

    sanitiseParameterValues (tree, rules.parameters);
    return tree;
}

//==============================================================================
void StateFormat::saveChunk (Owner& owner, juce::MemoryBlock& destination, bool storeProgram) const
{
    // A program the host chose just before (its program change arrives among its parameter
    // changes) is in the saved state, as the values the host reads back are.
    auto& pending = owner.getPendingProgram();
    pending.settle();

    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock serialise (pending.getLock());
        if (storeProgram)
            owner.setStateProperty (Keys::program, owner.getProgramIndex());
        xml = owner.copyState().createXml();
    }
    if (xml != nullptr)
        writeChunk (*xml, destination);
}

bool StateFormat::restoreChunk (Owner& owner, const void* data, int sizeInBytes) const
{
    const auto xml = readChunk (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    restore (owner, *xml);
    return true;
}

void StateFormat::restore (Owner& owner, const juce::XmlElement& xml) const
{
    auto& pending = owner.getPendingProgram();
    const juce::ScopedLock serialise (pending.getLock());

    const auto tree = restoredTree (xml);
    // What the owner's own steps read is a copy: once the tree is the state, an editor may write
    // to it (its width) while files load.
    const auto restored = tree.createCopy();
    owner.replaceState (tree);
    pending.drop();
    owner.stateRestored (restored);
}

juce::String StateFormat::loadPreset (Owner& owner, const juce::File& file) const
{
    const auto read = readPreset (file);
    if (read.xml == nullptr)
        return read.problem;

    const juce::ScopedLock serialise (owner.getPendingProgram().getLock());
    const auto width = owner.getStateProperty (Keys::windowWidth);
    const int program = owner.getProgramIndex();

    restore (owner, *read.xml);

    // A preset never changes the program or the editor's size.
    owner.setProgramIndex (program);
    owner.setStateProperty (Keys::program, program);
    if (! width.isVoid())
        owner.setStateProperty (Keys::windowWidth, width);
    owner.setStateProperty (rules.presetNameKey, file.getFileNameWithoutExtension());
    return {};
}

bool StateFormat::savePreset (Owner& owner, const juce::File& file) const
{
    const auto name = file.getFileNameWithoutExtension();
    auto copy = owner.copyState();
    makePresetCopy (copy, name);

    if (! writePresetFile (copy, file))
        return false;

    owner.setStateProperty (rules.presetNameKey, name);
    return true;
}

//==============================================================================
void StateFormat::sanitiseParameterValues (juce::ValueTree& tree, params::Rows parameters)
{
    for (auto child : tree)
    {
        if (! child.hasType (parameterType) || ! child.hasProperty (parameterValueKey))
            continue;

        const auto* row = params::find (parameters, child.getProperty (parameterIdKey).toString());
        if (row == nullptr)
            continue;

        const auto& value = child.getProperty (parameterValueKey);
        const double number = value.isString() ? value.toString().getDoubleValue() : (double) value;

        if (! std::isfinite (number))
            child.setProperty (parameterValueKey, row->defaultValue, nullptr);
    }
}

//==============================================================================
juce::File StateFormat::storedAbsoluteFile (const juce::String& path)
{
    if (path.startsWithChar ('~') || path.startsWithChar ('/'))
        return PlatformFolders::fileFromPath (path, false);

    return {};
}

juce::String StateFormat::libraryRelativePath (const juce::File& file, const juce::File& root)
{
    if (root == juce::File() || ! file.isAChildOf (root))
        return {};

    return file.getRelativePathFrom (root).replaceCharacter ('\\', '/');
}
