/*
 * Turns state XML into a length-prefixed chunk or a text file, and back. Both readers first settle
 * where the text ends, then parse it and accept it only with the root tag from the rules;
 * otherwise they give nullptr. They return the XML as parsed, so replacing non-finite parameter
 * values is a separate step on the tree after reading. The writers are static and do not look at
 * the root tag.
 */
#include "ui/StateFormat.h"

#include <cmath>

#include "ui/FileCheck.h"
#include "ui/PlatformFolders.h"
#include "ui/XmlReader.h"

namespace
{
const juce::Identifier parameterType ("PARAM");
const juce::Identifier parameterIdKey ("id");
const juce::Identifier parameterValueKey ("value");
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
        // Leaving this scope destroys the stream, which trims the block to the bytes written; the
        // size read below is right only after that.
        juce::MemoryOutputStream out (destination, false);
        out.writeInt ((int) chunkMagic);
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    // Nine bytes are not text: the 8-byte header and the closing zero. A 109-byte block stores
    // 100.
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

    // A stored length above 0x7fffffff turns negative in the cast and is refused along with zero.
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return nullptr;

    // The text may end early at a zero byte; it never runs past the chunk.
    const auto* text = bytes + 8;
    // At least 1, given the size check above. A stored length of 500 in a 108-byte chunk is cut to
    // 100.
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
std::unique_ptr<juce::XmlElement> StateFormat::readPresetFile (const juce::File& file) const
{
    if (checkFile (file, maxPresetFileBytes) != FileKind::fine)
        return nullptr;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return nullptr;

    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();
    std::unique_ptr<juce::XmlElement> xml;

    // UTF-16 has to be told apart before the zero-byte search below: "<" is stored there as 3c 00
    // or 00 3c, so that search would end the text at its first character.
    if (size >= 2 && ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff)))
    {
        // A text editor may have saved the preset as UTF-16; the framework decodes that safely.
        xml = xmlreader::parse (juce::String::createStringFromData (data, (int) size));
    }
    else
    {
        // The text ends at a zero byte, as in a chunk.
        size_t end = 0;
        while (end < size && data[end] != 0)
            ++end;

        xml = xmlreader::parse (reinterpret_cast<const char*> (data), end);
    }

    if (xml == nullptr || ! hasRootTag (*xml))
        return nullptr;

    return xml;
}

// A ValueTree is a handle to shared data, so the caller passes a deep copy; otherwise the live
// state itself would lose these properties.
void StateFormat::makePresetCopy (juce::ValueTree& copy, const juce::String& name) const
{
    copy.setProperty (rules.presetNameKey, name, nullptr);
    for (const auto& key : rules.stateOnlyKeys)
        copy.removeProperty (juce::Identifier (key), nullptr);
}

bool StateFormat::writePresetFile (const juce::ValueTree& tree, const juce::File& file)
{
    if (! isReplaceableFile (file))
        return false;

    // Built before the folder is created, so an invalid tree leaves no new folder behind.
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;

    const auto folder = file.getParentDirectory();
    folder.createDirectory();

    return folder.isDirectory() && xml->writeTo (file, juce::XmlElement::TextFormat());
}

juce::File StateFormat::withPresetExtension (const juce::File& file)
{
    // The extension test ignores case, so "a.KTPRESET" is kept, while "a.xml" becomes
    // "a.ktpreset".
    if (file == juce::File() || file.hasFileExtension (presetExtension))
        return file;

    return file.withFileExtension (presetExtension);
}

//==============================================================================
void StateFormat::sanitiseParameterValues (juce::ValueTree& tree, const DefaultValue& defaultFor)
{
    for (auto child : tree)
    {
        if (! child.hasType (parameterType) || ! child.hasProperty (parameterValueKey))
            continue;

        const auto fallback = defaultFor (child.getProperty (parameterIdKey).toString());
        if (! fallback.has_value())
            continue;

        const auto& value = child.getProperty (parameterValueKey);
        // Text without a leading number reads as 0, which is finite and stays as it is.
        const double number = value.isString() ? value.toString().getDoubleValue() : (double) value;

        if (! std::isfinite (number))
            child.setProperty (parameterValueKey, *fallback, nullptr);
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
    // The root is not its own child, so it gives an empty path too. With root /lib, the file
    // /lib/a/b.wav gives a/b.wav.
    if (root == juce::File() || ! file.isAChildOf (root))
        return {};

    return file.getRelativePathFrom (root).replaceCharacter ('\\', '/');
}
