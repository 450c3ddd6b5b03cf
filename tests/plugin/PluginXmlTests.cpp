// Outside XML through a plug-in's public entries, in-process (one executable per plug-in): every state chunk, preset file and
// settings file that once hung the framework's XML parser or overflowed its stack (the failed inputs
// of the fuzz targets) comes back at once, applies nothing, and leaves an instance that keeps
// playing and still restores a valid state. Hostile bytes are restored on a thread with a small
// stack, as a host's worker thread may have.

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/ModelFixtures.h"
#include "plugin/SettingsOptions.h"

#if KESTRUNE_TEST_GUITAR
#include "guitar/plugin/GuitarProcessor.h"
// Names the suite in the TEST lines below, so the same three test bodies report under a different
// suite in each plug-in's executable.
#define PLUGIN_XML GuitarXml
#else
#include "amp/plugin/PluginProcessor.h"
#define PLUGIN_XML EffectXml
#endif

namespace
{
const juce::File failedInputs (KESTRUNE_FAILED_INPUTS);

/** Runs `work` on a thread with a 256 KiB stack and waits for it. */
void onSmallStack (std::function<void()> work)
{
    // JUCE takes the stack size in bytes as the second constructor argument, here 256 * 1024 =
    // 262144. A parser that recurses once per nested element runs out of this far sooner than on
    // the main thread.
    struct Worker : juce::Thread
    {
        explicit Worker (std::function<void()> w) : juce::Thread ("host worker", 256 * 1024), work (std::move (w)) {}
        void run() override { work(); }
        std::function<void()> work;
    };
    Worker worker (std::move (work));
    // An ASSERT in a helper returns from the helper alone: the calling test records the failure
    // but goes on to its next check.
    ASSERT_TRUE (worker.startThread());
    // -1 waits without a time limit. The callers' lambdas capture locals by reference, and the
    // worker is itself a local, so the thread must have ended before this function returns.
    ASSERT_TRUE (worker.waitForThreadToExit (-1));
}

// What differs between the two plug-ins, behind types that fit both, so the tests never name a
// processor class. The instances below are aggregates: their initialisers must keep the order of
// these fields.
struct Plugin
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioProcessor>()> make;
    const char* chunkInputs;
    const char* presetInputs;
    std::function<void (juce::AudioProcessor&, const juce::File&)> loadPreset;
    std::function<void (juce::AudioProcessor&, const juce::File&)> savePreset;
};

#if KESTRUNE_TEST_GUITAR
// A cast to a reference throws std::bad_cast if the processor is of another class, so a wrong
// pairing of make and the preset calls can't pass unnoticed.
const Plugin plugin { "guitar", [] { return std::make_unique<GuitarProcessor>(); }, "guitar_state_chunk", "guitar_preset_file",
                      [] (juce::AudioProcessor& p, const juce::File& f) { dynamic_cast<GuitarProcessor&> (p).loadUserPreset (f); },
                      [] (juce::AudioProcessor& p, const juce::File& f) { (void) dynamic_cast<GuitarProcessor&> (p).saveUserPreset (f); } };
#else
const Plugin plugin { "effect", [] { return std::make_unique<KestruneProcessor>(); }, "state_chunk", "preset_file",
                      [] (juce::AudioProcessor& p, const juce::File& f) { (void) dynamic_cast<KestruneProcessor&> (p).loadUserPreset (f); },
                      [] (juce::AudioProcessor& p, const juce::File& f) { dynamic_cast<KestruneProcessor&> (p).saveUserPreset (f); } };
#endif

// A new instance ready to play. prepareToPlay does not itself record the rate and block size in
// JUCE's base class; setRateAndBufferSizeDetails does, so it goes first.
std::unique_ptr<juce::AudioProcessor> prepared()
{
    auto processor = plugin.make();
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    return processor;
}

// The state as bytes, which the tests compare whole. This relies on an unchanged processor writing
// the same bytes each time.
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The first parameter, as the host sees it (normalised). */
juce::AudioProcessorParameter& firstParameter (juce::AudioProcessor& processor) { return *processor.getParameters()[0]; }

// Plays one block of the prepared size with a note at its first sample, so that an instrument has
// something to sound. It looks only for NaN and infinity; silence passes.
void expectPlays (juce::AudioProcessor& processor, const std::string& what)
{
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 52, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i))) << what;
}

// The files directly inside the folder, not in subfolders. The file system promises no order, so
// sorting keeps runs comparable. A missing folder gives an empty array, which the callers' size
// checks turn into a failure.
juce::Array<juce::File> inputsIn (const char* folder)
{
    auto files = failedInputs.getChildFile (folder).findChildFiles (juce::File::findFiles, false);
    files.sort();
    return files;
}
} // namespace

TEST (PLUGIN_XML, FailedStateChunksApplyNothingAndTheInstanceKeepsWorking)
{
    auto processor = prepared();
    firstParameter (*processor).setValueNotifyingHost (0.75f);
    // Holds 0.75 for the first parameter. It is both the yardstick after each failed chunk and the
    // valid state restored at the end.
    const auto before = stateOf (*processor);

    const auto inputs = inputsIn (plugin.chunkInputs);
    // Without this an empty or misplaced folder would let the loop run zero times and the test
    // pass.
    ASSERT_GE (inputs.size(), 2);
    for (const auto& file : inputs)
    {
        const auto what = std::string (plugin.name) + ": " + file.getFileName().toStdString();
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << what;

        // Only the restore runs on the small stack; reading the file and playing stay on the
        // test's thread.
        onSmallStack ([&] { processor->setStateInformation (bytes.getData(), (int) bytes.getSize()); });
        // One instance takes the chunks in turn and is held against the same bytes each time, so
        // damage that builds up over several files shows too.
        EXPECT_EQ (stateOf (*processor), before) << what;
        expectPlays (*processor, what);
    }

    // A valid state still restores.
    firstParameter (*processor).setValueNotifyingHost (0.25f);
    // The parameter stands at 0.25 by now, so reading 0.75 afterwards proves that the chunk was
    // applied.
    processor->setStateInformation (before.getData(), (int) before.getSize());
    EXPECT_NEAR (firstParameter (*processor).getValue(), 0.75f, 1e-6f);
}

TEST (PLUGIN_XML, FailedPresetFilesApplyNothingAndValidPresetsStillLoad)
{
    const testing_support::TempFolder folder;
    auto processor = prepared();
    firstParameter (*processor).setValueNotifyingHost (0.75f);
    const juce::File valid ((folder / "valid.ktpreset").string());
    plugin.savePreset (*processor, valid);
    // The save call's result is not passed on, so the file itself is the evidence that saving
    // worked.
    ASSERT_TRUE (valid.existsAsFile());
    firstParameter (*processor).setValueNotifyingHost (0.25f);
    // The valid preset holds 0.75 and this state 0.25. A failed file must leave 0.25 in place, and
    // the valid preset loaded last must bring back 0.75.
    const auto before = stateOf (*processor);

    const auto inputs = inputsIn (plugin.presetInputs);
    ASSERT_GE (inputs.size(), 2);
    for (const auto& file : inputs)
    {
        const auto what = std::string (plugin.name) + ": " + file.getFileName().toStdString();
        onSmallStack ([&] { plugin.loadPreset (*processor, file); });
        EXPECT_EQ (stateOf (*processor), before) << what;
        expectPlays (*processor, what);
    }

    plugin.loadPreset (*processor, valid);
    EXPECT_NEAR (firstParameter (*processor).getValue(), 0.75f, 1e-6f);
}

TEST (PLUGIN_XML, FailedSettingsFilesLetThePluginStart)
{
    // No library from the environment: the plug-in looks for it through the settings file.
    const char* library = std::getenv ("KESTRUNE_LIBRARY");
    // Copied before the variable is removed, because the pointer from getenv may not outlive a
    // change to the environment.
    const std::string previous = library != nullptr ? library : "";
    unsetenv ("KESTRUNE_LIBRARY");

    const auto inputs = inputsIn ("settings_file");
    ASSERT_GE (inputs.size(), 3);
    for (const auto& file : inputs)
    {
        // The settings folder may not exist yet. The copy replaces the file left by the previous
        // round.
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (file.copyFileTo (settingsFile())) << file.getFullPathName();
        // Built anew for each file, after the file is in place, because starting up with such
        // settings is what is tested.
        auto processor = prepared();
        expectPlays (*processor, std::string (plugin.name) + ": " + file.getFileName().toStdString());
    }
    settingsFile().deleteFile();
    setenv ("KESTRUNE_LIBRARY", previous.c_str(), 1);
}
