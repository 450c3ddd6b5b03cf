#pragma once

// The Kestrune effect's audio processor: the host's view of the effect. It owns the parameters,
// the signal chain and the slots' loader, and serves the rigs, the state and the environment hooks
// through the EffectHost interface.
//
// Threads: `processBlock` on the host's audio thread (no allocation, no waiting); `prepareToPlay`,
// `releaseResources`, `reset` and the state calls on host threads; programs, slot loads and presets
// on the message thread (or a host thread for restored state, the constructing thread for the
// environment hooks). Loads, clears and restores from different threads are serialised.

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "amp/plugin/EffectHost.h"
#include "amp/plugin/Parameters.h"
#include "realtime/SharedText.h"
#include "amp/dsp/SignalChain.h"
#include "amp/plugin/SlotLoader.h"
#include "plugin/Library.h"
#include "plugin/LockedStateTree.h"
#include "plugin/PendingProgram.h"
#include "plugin/StateFormat.h"
#include "plugin/TeardownLock.h"

class KestruneProcessor : public juce::AudioProcessor,
                          public EffectHost
{
public:
    using Slot = EffectSlots::Slot;

    KestruneProcessor();
    ~KestruneProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Kestrune"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** Clears the chain's history (delay, reverb, gate, converters, cabinet); allocates nothing. */
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    /** The host's rig, as PendingProgram::select takes it: at once on the message thread, later
        there from any other thread, nothing for the rig in force. */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Loads a file into a slot on the calling thread (never the audio thread). On failure the slot
        is unchanged, `lastError` holds the reason and false is returned. */
    bool loadSlot (Slot slot, const juce::File& file) override;

    /** Empties a slot. A capture leaves at the audio thread's next hand-over; the cabinet stage
        stops at once. */
    void clearSlot (Slot slot) override;

    /** Replaces the state by the element's tree (whose tag the caller has compared) and reloads
        the slot files it names; problems end up in `lastError`. */
    void restoreState (const juce::XmlElement& xml) override;

    /** Applies factory rig `index` (0 .. 22; other values do nothing): sets its parameters, loads
        or clears each slot in the order pedal, amp, cabinet, names the rig in the "preset"
        property and lists the files that are missing or fail to load in `lastError` (joined with
        "; "). */
    void applyFactoryRig (int index) override;

    /** Writes the state, without editor and program properties, as a ".ktpreset" file. The outcome
        is `lastError` (empty on success). */
    void saveUserPreset (const juce::File& file) override;

    /** Scans the library at `root` (the editor's rescan and library-folder choice), serialised with
        loads and restores, which resolve stored paths against it; then bumps stateVersion. */
    void rescanLibrary (const juce::File& root);

    /** Restores a ".ktpreset" file of this plug-in, keeping the editor width and the factory-rig
        index. True when the file was a preset and every slot loaded. */
    bool loadUserPreset (const juce::File& file) override;

    /** A property of the state tree (StateFormat::Keys, the slot paths), read safely from any
        thread while a host thread may be restoring or loading. */
    juce::var getStateProperty (const juce::Identifier& key) const override { return stateTree.get (key); }

    /** Sets a property of the state tree under the same lock (editor thread, loading threads). */
    void setStateProperty (const juce::Identifier& key, const juce::var& value) override { stateTree.set (key, value); }

    //==============================================================================
    // Read-only views for the editor and for tests (message thread, or with audio stopped).
    const AmpModel* getActiveModel (Slot slot) const;
    const AmpModel* getRetiredModel (Slot slot) const;
    bool hasPendingModel (Slot slot) const;
    bool isCabinetLoaded() const noexcept { return chain.cabinet.isLoaded(); }
    int getModelBlock() const noexcept { return chain.getModelBlock(); }
    int getMaxBlock() const noexcept { return maxBlock; }
    /** The level-matching gain the chain aims for with the given captures running. */
    float levelMatchTarget (bool pedalActive, bool ampActive) const noexcept { return chain.levelMatchTarget (pedalActive, ampActive); }

    //==============================================================================
private:
    /** Held from the start of the destructor until every member below is gone. */
    TeardownLock teardownLock;

public:
    std::atomic<int> stateVersion { 0 };
    std::atomic<float> outPeakL { 0.0f };
    std::atomic<float> outPeakR { 0.0f };

    juce::AudioProcessorValueTreeState apvts;

private:
    // EffectHost
    juce::String getSlotFile (Slot slot) const override { return slotFile[(size_t) slot].get(); }
    juce::String getLastError() const override { return lastError.get(); }
    void setLastError (const juce::String& text) override { lastError = text; }
    void noteStateChange() override { ++stateVersion; }
    const Library& getLibrary() const override { return library; }
    juce::ValueTree copyState() const override { return stateTree.copy(); }
    void replaceState (const juce::ValueTree& tree) override { stateTree.replace (tree); }
    int getProgramIndex() const override { return pendingProgram.current(); }
    void setProgramIndex (int index) override { pendingProgram.setCurrent (index); }
    PendingProgram& getPendingProgram() override { return pendingProgram; }
    void stateRestored (const juce::ValueTree& restored) override;

    /** The slot's file, path properties and status after a successful load. */
    void finishSlotChange (Slot slot, const juce::File& file);

    Parameters parameters;
    SignalChain chain;
    SlotLoader loader { chain };

    std::vector<float> monoBuffer;
    std::vector<float> leftBuffer;
    std::vector<float> rightBuffer;
    int maxBlock = 0;

public:
    Library library;
    /** Written by loading threads (the host's, for restored state), read by the editor: each read
        is a copy taken under the text's own lock. */
    std::array<SharedText, 3> slotFile;
    SharedText lastError;

private:
    /** The state tree's handle and properties between the editor and host threads. Its lock is
        held only while the tree is read, written or replaced, never across a file load. */
    LockedStateTree stateTree { apvts, parameterRows };

    /** Serialises loads, clears, restores and factory rigs coming from different non-audio threads. */
    juce::CriticalSection loadLock;

    /** The rig in force, and one the host chose off the message thread, applied under loadLock. */
    PendingProgram pendingProgram { loadLock, [this] (int index) { applyFactoryRig (index); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneProcessor)
};
