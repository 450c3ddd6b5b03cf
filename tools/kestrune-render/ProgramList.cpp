#include "ProgramList.h"

#include <map>
#include <regex>
#include <vector>

#include "io/InputFile.h"
#include "io/Utf8Text.h"

ProgramList::ProgramList (juce::AudioPluginInstance& pluginInstance, const juce::File& bundle) : instance (pluginInstance)
{
    const int count = instance.getNumPrograms();
    for (int i = 0; i < count; ++i)
        hostIndex.push_back (i);

    if (instance.getPluginDescription().pluginFormatName != "LV2" || count < 2)
        return;

    // The manifest the bundle was loaded by; whatever cannot be read of it leaves the host's order.
    const auto manifest = InputFile::open (bundle.getChildFile ("manifest.ttl").getFullPathName().toStdString(), 4 << 20);
    std::vector<char> bytes;
    if (! manifest.isOpen() || ! manifest.readAll (bytes))
        return;
    const std::string text (bytes.data(), bytes.size());
    if (! utf8text::isValid (text.data(), text.size()))
        return;

    // <...:presetN> a pset:Preset ; ... rdfs:label "name" ; ...
    static const std::regex preset (R"re(<[^>]*[:#/]preset([0-9]{1,6})>\s+a\s+pset:Preset\s*;[^"]*?rdfs:label\s+"([^"\\]*)")re");
    std::map<int, std::string> labels;
    for (auto it = std::sregex_iterator (text.begin(), text.end(), preset); it != std::sregex_iterator(); ++it)
        labels[std::stoi ((*it)[1].str())] = (*it)[2].str();

    std::map<std::string, int> hostByName;
    for (int i = 0; i < count; ++i)
        hostByName.emplace (instance.getProgramName (i).toStdString(), i);

    // Only a complete, unambiguous match replaces the host's order.
    std::vector<int> order;
    for (const auto& [number, label] : labels)
        if (const auto found = hostByName.find (label); found != hostByName.end())
            order.push_back (found->second);
    if ((int) order.size() == count && (int) hostByName.size() == count)
        hostIndex = order;
}

std::string ProgramList::name (int program) const { return instance.getProgramName (hostIndex[(size_t) program]).toStdString(); }

bool ProgramList::select (int program)
{
    const bool lv2 = instance.getPluginDescription().pluginFormatName == "LV2";
    juce::MemoryBlock before, after;
    if (lv2)
        instance.getStateInformation (before);

    instance.setCurrentProgram (hostIndex[(size_t) program]);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // programs may be applied asynchronously

    if (! lv2)
        return true;
    // Saving the state waits for a program still on its way to the plug-in's message thread.
    instance.getStateInformation (after);
    return after != before;
}
