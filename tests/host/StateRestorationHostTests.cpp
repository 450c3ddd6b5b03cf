// A validator's state-restoration check on both built VST3 plug-ins, hosted in this process by the
// framework's VST3 hosting as a validator hosts them: from a thread of its own, while the message
// thread runs, every parameter (the program among them) is set to a random value, the state is
// saved, every parameter is set to another random value, and the saved state is restored at once.
// What the plug-in then holds must be what it held once the state was saved: a program the host
// chose among the first values is applied before the state is taken, not on the plug-in's message
// thread afterwards, and nothing waiting from before the restore is applied over it. Many seeds.
//
// The second values leave the program alone. A program chosen just before a restore is applied on
// the plug-in's own message thread while the host restores, and the framework's VST3 hosting
// queues what the plug-in tells it then and hands it back to the plug-in after the restore; that
// queue is the host's. For the same reason no audio runs: the hosting collects the host's
// parameter changes for a block before a restore and may deliver them after it.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "tools/kestrune-render/PluginLoader.h"

namespace
{
/** Runs `work` on a thread of its own while this (the message) thread dispatches messages. */
void runBesideMessageThread (const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        work();
        done = true;
    });
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    worker.join();
}

/** Calls `call` on the message thread and waits for it, as a validator does for state calls. */
void onMessageThread (const std::function<void()>& call)
{
    juce::WaitableEvent finished;
    juce::MessageManager::callAsync ([&] {
        call();
        finished.signal();
    });
    finished.wait();
}

/** The parameter values and the program the plug-in itself stores, from the host's state. */
std::map<std::string, std::string> storedValues (const juce::MemoryBlock& hostState)
{
    std::map<std::string, std::string> values;
    const auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (host == nullptr || host->getChildByName ("IComponent") == nullptr)
        return values;
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText()))
        return values;
    const auto plugin = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    if (plugin == nullptr)
        return values;
    values["program"] = plugin->getStringAttribute ("program", "(none)").toStdString();
    for (const auto* param : plugin->getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id").toStdString()] = param->getStringAttribute ("value").toStdString();
    return values;
}

std::string differences (const std::map<std::string, std::string>& expected, const std::map<std::string, std::string>& actual)
{
    std::string found;
    for (const auto& [id, value] : expected)
        if (const auto it = actual.find (id); it == actual.end() || it->second != value)
            found += id + " expected " + value + ", actual " + (it == actual.end() ? "(none)" : it->second) + "; ";
    return found;
}

class StateRestorationHost : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        addHostFormats (formats);
        instance = loadPlugin (formats, juce::File (GetParam()), {}, 48000.0, 256);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 256);
        for (auto* parameter : instance->getParameters())
            if (parameter->isAutomatable() && parameter != instance->getBypassParameter())
                parameters.add (parameter);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    /** One round of the check with `seed`; what the plug-in got wrong, or nothing. */
    std::string restoreOnce (int seed)
    {
        std::string found;
        runBesideMessageThread ([&] {
            juce::Random random (seed);
            for (auto* parameter : parameters)
                parameter->setValue (random.nextFloat());

            juce::MemoryBlock saved;
            onMessageThread ([&] { instance->getStateInformation (saved); });
            const auto heldWhenSaved = storedAfterSettling();

            for (auto* parameter : parameters)
                if (! isProgram (*parameter))
                    parameter->setValue (random.nextFloat());
            onMessageThread ([&] { instance->setStateInformation (saved.getData(), (int) saved.getSize()); });

            found = differences (heldWhenSaved, storedAfterSettling());
        });
        return found;
    }

    static bool isProgram (const juce::AudioProcessorParameter& parameter) { return parameter.getName (64) == "Program"; }

    /** What the plug-in holds once the message thread has handled what was waiting for it. */
    std::map<std::string, std::string> storedAfterSettling()
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        juce::MemoryBlock state;
        onMessageThread ([&] { instance->getStateInformation (state); });
        return storedValues (state);
    }

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::Array<juce::AudioProcessorParameter*> parameters;
};
} // namespace

TEST_P (StateRestorationHost, ARestoredStateWinsOverTheParameterChangesMadeJustBefore)
{
    for (int seed = 1; seed <= 30; ++seed)
        EXPECT_EQ (restoreOnce (seed), "") << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P (BothPlugins, StateRestorationHost, testing::Values (KESTRUNE_VST3, KESTRUNE_GUITAR_VST3),
                          [] (const testing::TestParamInfo<const char*>& info) { return info.index == 0 ? "Effect" : "Guitar"; });
