// Host state and user presets: the state tree as a host chunk ("VC2!", length, one line of XML, a
// zero byte) and as ".ktpreset" files, and restoring either into the processor.

#include "PluginProcessor.h"

#include <cmath>
#include <filesystem>
#include <string>

#include "amp/FactoryPresets.h"
#include "ui/PlatformFolders.h"

namespace
{
const juce::Identifier presetKey ("preset");
const juce::Identifier programKey ("program");
const juce::Identifier windowWidthKey ("windowWidth");
const juce::Identifier uiWidthKey ("uiWidth");
const juce::Identifier parameterType ("PARAM");
const juce::Identifier parameterIdKey ("id");
const juce::Identifier parameterValueKey ("value");

/** A whole number from state text, read like atoi but saturating instead of overflowing. */
int parseInteger (const juce::String& text)
{
    auto p = text.trimStart().getCharPointer();
    bool negative = false;

    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    juce::int64 value = 0;
    while (*p >= '0' && *p <= '9')
        value = std::min ((juce::int64) 1 << 32, value * 10 + (juce::int64) (*p++ - '0'));

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), negative ? -value : value);
}

/** Only an existing plain file of a sane size is read: a FIFO or a device named by a preset path
    would block or never end. */
bool isReadableRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());

    if (file == juce::File() || ! std::filesystem::is_regular_file (path, error) || error)
        return false;

    const auto size = std::filesystem::file_size (path, error);
    return ! error && size <= (std::uintmax_t) maxBytes;
}

/** Where a preset may be written: nothing there yet, or a plain file (or a link to one) to replace.
    A folder, a device or a FIFO of that name is never replaced. */
bool isWritablePresetTarget (const juce::File& file)
{
    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, error);

    if (status.type() == std::filesystem::file_type::not_found)
        return ! std::filesystem::is_symlink (std::filesystem::symlink_status (path, error));

    return ! error && std::filesystem::is_regular_file (status);
}
} // namespace

//==============================================================================
juce::var KestruneProcessor::getStateProperty (const juce::Identifier& key) const
{
    const juce::ScopedLock lock (stateLock);
    return apvts.state.getProperty (key);
}

void KestruneProcessor::setStateProperty (const juce::Identifier& key, const juce::var& value)
{
    const juce::ScopedLock lock (stateLock);
    apvts.state.setProperty (key, value, nullptr);
}

void KestruneProcessor::sanitiseParameterValues (juce::ValueTree& tree) const
{
    for (auto child : tree)
    {
        if (! child.hasType (parameterType) || ! child.hasProperty (parameterValueKey))
            continue;

        auto* parameter = apvts.getParameter (child.getProperty (parameterIdKey).toString());
        if (parameter == nullptr)
            continue;

        // Text such as "nan" or "inf" reads as a non-finite number, which the framework would
        // pass straight on to the parameter and from there into the signal chain.
        const auto& value = child.getProperty (parameterValueKey);
        const double number = value.isString() ? value.toString().getDoubleValue() : (double) value;

        if (! std::isfinite (number))
            child.setProperty (parameterValueKey, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }
}

//==============================================================================
void KestruneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock lock (stateLock);
        apvts.state.setProperty (programKey, currentProgram.load(), nullptr);
        auto copy = apvts.copyState();
        sanitiseParameterValues (copy);
        xml = copy.createXml();
    }

    if (xml != nullptr)
        copyXmlToBinary (*xml, destData);
}

void KestruneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return;

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return;

    // The text may end early at a zero byte; it never runs past the chunk.
    const auto* text = bytes + 8;
    const int available = std::min (length, sizeInBytes - 8);
    int textBytes = 0;
    while (textBytes < available && text[textBytes] != 0)
        ++textBytes;

    // The decoder may look a few bytes past a sequence cut short at the end: give it a terminated
    // copy rather than the host's buffer.
    const std::string utf8 (text, (size_t) textBytes);
    const auto xml = juce::parseXML (juce::String::fromUTF8 (utf8.c_str(), textBytes));

    // Tags are compared ignoring case without the framework's hasTagName, which asserts on a
    // match that differs in case.
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        restoreState (*xml);
}

void KestruneProcessor::restoreState (const juce::XmlElement& xml)
{
    const juce::ScopedLock serialise (loadLock);

    // The tree keeps its own type whatever the letter case of the element's tag.
    auto newState = juce::ValueTree (apvts.state.getType());
    newState.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);
    sanitiseParameterValues (newState);

    // Everything the restore needs from the tree is read at once: after the replacement the editor
    // may write to the live tree (its width) while the slots load.
    const auto presetName = newState.getProperty (presetKey).toString();
    const bool hasProgram = newState.hasProperty (programKey);
    const auto storedProgram = newState.getProperty (programKey).toString();
    std::array<juce::String, 3> paths, relatives;
    for (int s = pedal; s <= cab; ++s)
    {
        paths[(size_t) s] = newState.getProperty (pathKeys[s]).toString();
        relatives[(size_t) s] = newState.getProperty (relPathKeys[s]).toString();
    }

    {
        const juce::ScopedLock lock (stateLock);
        apvts.replaceState (newState);
    }

    pendingProgram.store (-1);

    const auto& presets = getFactoryPresets();
    const int lastProgram = (int) presets.size() - 1;
    int program = hasProgram ? parseInteger (storedProgram) : currentProgram.load();
    program = juce::jlimit (0, lastProgram, program);

    for (int i = 0; i <= lastProgram; ++i)
        if (juce::String::fromUTF8 (presets[(size_t) i].name.c_str()) == presetName)
            program = i;

    currentProgram.store (program);

    juce::StringArray problems;

    for (int s = pedal; s <= cab; ++s)
    {
        const auto slot = (Slot) s;
        const auto& path = paths[(size_t) s];
        const auto& relative = relatives[(size_t) s];

        if (path.isEmpty() && relative.isEmpty())
        {
            if (slotFile[(size_t) s].isNotEmpty())
                clearSlot (slot);
            continue;
        }

        // Only an absolute path of this platform (or one from the home folder) is tried; any other
        // form falls back on the library-relative path.
        juce::File file;
        if (path.startsWithChar ('~') || path.startsWithChar ('/'))
            file = PlatformFolders::fileFromPath (path, false);

        if (! file.existsAsFile())
            file = library.resolve (relative);

        if (file.existsAsFile())
        {
            // The same file (by name, ignoring case) is not reloaded: no probe, no audible switch.
            if (file.getFullPathName().equalsIgnoreCase (slotFile[(size_t) s].get()))
                continue;

            if (! loadSlot (slot, file))
                problems.add (lastError.get());
        }
        else
        {
            problems.add (juce::String (slotNames[s]) + " file is missing: " + (relative.isNotEmpty() ? relative : path));
        }
    }

    lastError = problems.joinIntoString ("; ");
    setStateProperty (presetKey, presetName);
    ++stateVersion;
}

//==============================================================================
void KestruneProcessor::saveUserPreset (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();

    juce::ValueTree copy;
    {
        const juce::ScopedLock lock (stateLock);
        copy = apvts.copyState();
    }

    sanitiseParameterValues (copy);
    copy.setProperty (presetKey, name, nullptr);
    copy.removeProperty (windowWidthKey, nullptr);
    copy.removeProperty (uiWidthKey, nullptr);
    copy.removeProperty (programKey, nullptr);

    // Library files are kept by their relative path alone, so the preset follows the library to
    // another machine; files outside it keep their absolute path.
    for (int s = pedal; s <= cab; ++s)
        if (copy.getProperty (relPathKeys[s]).toString().isNotEmpty())
            copy.removeProperty (pathKeys[s], nullptr);

    bool saved = false;

    if (file != juce::File() && isWritablePresetTarget (file))
    {
        if (auto xml = copy.createXml())
        {
            const auto folder = file.getParentDirectory();
            folder.createDirectory();

            if (folder.isDirectory())
                saved = xml->writeTo (file, juce::XmlElement::TextFormat());
        }
    }

    if (saved)
    {
        setStateProperty (presetKey, name);
        lastError.clear();
    }
    else
    {
        lastError = "Could not save the preset to " + file.getFullPathName();
    }

    ++stateVersion;
}

bool KestruneProcessor::loadUserPreset (const juce::File& file)
{
    const juce::ScopedLock serialise (loadLock);

    std::unique_ptr<juce::XmlElement> xml;
    if (isReadableRegularFile (file, maxPresetFileBytes))
        xml = juce::XmlDocument::parse (file);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
    {
        lastError = file.getFileName() + " is not a Kestrune preset";
        ++stateVersion;
        return false;
    }

    const auto width = getStateProperty (windowWidthKey);
    const int program = currentProgram.load();

    restoreState (*xml);

    // A preset never changes the factory-rig index or the editor's size.
    currentProgram.store (program);
    if (! width.isVoid())
        setStateProperty (windowWidthKey, width);

    setStateProperty (presetKey, file.getFileNameWithoutExtension());
    ++stateVersion;

    updateHostDisplay();
    return lastError.isEmpty();
}
