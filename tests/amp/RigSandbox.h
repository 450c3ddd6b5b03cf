#pragma once

// The world of the rig, state and preset tests: a private home (so the user-preset folder is a
// temporary one), a generated sample library holding every file the factory rigs name, and an
// environment with no Kestrune variables but the library's.

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "amp/plugin/FactoryRigs.h"
#include "amp/plugin/PluginProcessor.h"
#include "support/Command.h"
#include "support/ModelFixtures.h"
#include "plugin/Sandbox.h"
#include "plugin/UserPresets.h"

namespace rigtest
{
inline const char* const hookVariables[] = { "KESTRUNE_PRESET", "KESTRUNE_PEDAL", "KESTRUNE_MODEL",
                                             "KESTRUNE_CAB", "KESTRUNE_SAVE_PRESET", "KESTRUNE_USER_PRESET" };

inline const char* const parameterIds[] = { "input", "gate", "boost", "output", "pedalOn",
                                            "ampOn", "cabOn", "levelMatch", "delayOn", "delayTime",
                                            "delayFeedback", "delayMix", "reverbOn", "reverbDecay", "reverbMix" };

/** A small capture document: a short Linear filter, marked as a pedal when asked. */
inline std::string captureText (uint32_t seed, bool isPedal)
{
    auto taps = testing_support::randomWeights (4, seed, 0.2f);
    taps[0] = 0.8f; // clearly audible, so the loudness probe measures something
    nlohmann::json config = { { "receptive_field", (int) taps.size() }, { "bias", false } };
    auto document = testing_support::modelDocument ("Linear", config, taps);
    if (isPedal)
        document["metadata"] = { { "gear_type", "pedal" } };
    return document.dump();
}

/** A short decaying cabinet response as 16-bit WAV bytes. */
inline std::vector<uint8_t> cabinetBytes (uint32_t seed)
{
    auto samples = testing_support::randomWeights (64, seed, 0.5f);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] *= std::exp (-0.08f * (float) i);
    samples[0] = 0.9f;
    return testing_support::wavBytes ({ samples }, 48000, 16, false);
}

/** Sandboxed environment plus a library folder. By default the library holds every file of the
    factory table; `skip` leaves out the named relative paths. */
class World
{
public:
    explicit World (bool fillLibrary = true, const std::set<std::string>& skip = {})
    {
        library().createDirectory();
        sandbox.environment.set ("KESTRUNE_LIBRARY", library().getFullPathName());
        for (const auto* name : hookVariables)
            sandbox.environment.unset (name);

        if (fillLibrary)
            writeFactoryFiles (skip);
    }

    juce::File library() const { return sandbox.file ("library"); }
    juce::File file (const juce::String& relative) const { return sandbox.file (relative); }
    juce::File presetFolder() const { return userpresets::folder ("Effect"); }

    void set (const char* name, const juce::String& value) { sandbox.environment.set (name, value); }

    void writeFactoryFiles (const std::set<std::string>& skip)
    {
        std::set<std::string> pedals, written;
        for (const auto& rig : getFactoryRigs())
            if (! rig.pedal.empty())
                pedals.insert (rig.pedal);

        uint32_t seed = 1;
        for (const auto& rig : getFactoryRigs())
        {
            for (const auto* path : { &rig.pedal, &rig.amp, &rig.cab })
            {
                if (path->empty() || skip.count (*path) != 0 || ! written.insert (*path).second)
                    continue;

                const auto target = library().getChildFile (juce::String::fromUTF8 (path->c_str()));
                target.getParentDirectory().createDirectory();
                if (target.hasFileExtension ("wav"))
                    testing_support::writeBytes (target.getFullPathName().toStdString(), cabinetBytes (seed++));
                else
                    testing_support::writeText (target.getFullPathName().toStdString(),
                                                captureText (seed++, pedals.count (*path) != 0));
            }
        }
    }

    uitest::Sandbox sandbox;
};

inline float valueOf (KestruneProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

inline void setValue (KestruneProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

inline std::map<std::string, float> parameterValues (KestruneProcessor& processor)
{
    std::map<std::string, float> values;
    for (const auto* id : parameterIds)
        values[id] = valueOf (processor, id);
    return values;
}

/** The name of factory rig `index`. */
inline juce::String factoryRigName (int index)
{
    return juce::String::fromUTF8 (getFactoryRigs()[(size_t) index].name.c_str());
}

/** The file's full path as one single-quoted shell word. */
inline std::string quotedPath (const juce::File& file)
{
    return testing_support::shellQuoted (file.getFullPathName().toStdString());
}

inline juce::String property (const KestruneProcessor& processor, const char* key)
{
    return processor.getStateProperty (key).toString();
}

/** Everything a refused or ignored operation must leave alone. */
struct Snapshot
{
    explicit Snapshot (KestruneProcessor& p)
        : parameters (parameterValues (p)),
          program (p.getCurrentProgram()),
          preset (property (p, "preset")),
          error (p.lastError.get()),
          version (p.stateVersion.load())
    {
        for (int s = 0; s < 3; ++s)
            slots.push_back (p.slotFile[(size_t) s].get());
    }

    bool operator== (const Snapshot& o) const
    {
        return parameters == o.parameters && program == o.program && preset == o.preset && error == o.error
               && version == o.version && slots == o.slots;
    }

    std::map<std::string, float> parameters;
    int program;
    juce::String preset, error;
    int version;
    std::vector<juce::String> slots;
};

/** Lets the message thread run queued asynchronous updates (the tests run on it). */
inline void runMessageLoop (int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Wraps XML text as a host chunk: magic, length, text, zero byte. */
inline juce::MemoryBlock chunkFor (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) StateFormat::chunkMagic);
    const auto utf8 = xmlText.toStdString();
    out.writeInt ((int) utf8.size());
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    out.flush();
    return block;
}

/** The processor's own state as an element, to be edited and restored. */
inline std::unique_ptr<juce::XmlElement> stateXml (KestruneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

inline void restore (KestruneProcessor& processor, const juce::XmlElement& xml)
{
    const auto block = chunkFor (xml.toString (juce::XmlElement::TextFormat().singleLine()));
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

inline bool makeFifo (const juce::File& file)
{
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}
} // namespace rigtest
