#pragma once

// Kestrune Guitar's audio processor: the thirteen host parameters (GuitarParameters.h), the
// sixteen playing styles as host programs, the voice engine driven by MIDI, and the pickups'
// sample banks (PickupBanks), loaded off the audio thread and handed to the engine.

#include <array>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "guitar/dsp/Engine.h"
#include "guitar/plugin/GuitarParameters.h"
#include "guitar/dsp/MidiPlayer.h"
#include "guitar/plugin/PickupBanks.h"
#include "plugin/LockedStateTree.h"
#include "plugin/PendingProgram.h"
#include "plugin/StateFormat.h"
#include "plugin/TeardownLock.h"

class GuitarProcessor : public juce::AudioProcessor,
                        private StateFormat::Owner
{
public:
    /** What the sample loader last did. */
    using LoadStatus = guitar::PickupBanks::LoadStatus;

    GuitarProcessor();
    ~GuitarProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Kestrune Guitar"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 1.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override { return pendingProgram.current(); }
    /** The host's style, as PendingProgram::select takes it: at once on the message thread, later
        there from any other thread, nothing for the style in force. */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    /** The parameter tree as a host chunk. [any host thread] */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Restores a chunk of this plug-in; anything else is ignored without a trace. Sends the host
        no notification. [any host thread] */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Applies a user preset file: the parameters and the preset's name; the editor width and the
        playing style stay. A file that is no guitar preset changes nothing and the reason is
        returned (empty when the preset was applied). [message thread] */
    juce::String loadUserPreset (const juce::File& file);
    /** Writes the current settings as a preset file with the ".ktpreset" extension (added or put in
        place of another one) and makes its name the applied preset's. Returns the file written, or
        the empty file when nothing could be written. [message thread] */
    juce::File saveUserPreset (const juce::File& chosenFile);

    /** A property of the state tree (StateFormat::Keys), read under the state lock: host threads
        restore the tree while the editor reads it. */
    [[nodiscard]] juce::var getStateProperty (const juce::Identifier& key) const override { return stateTree.get (key); }
    void setStateProperty (const juce::Identifier& key, const juce::var& value) override { stateTree.set (key, value); }

    /** The family of chunks and preset files this plug-in reads and writes. */
    static const StateFormat& stateFormat();

    //==============================================================================
    /** The folder holding the pickup folders: "guitar/egfxset" in the library root found for the
        guitar (LibraryRoot::For::guitar). [any thread] */
    [[nodiscard]] juce::File getSampleRoot() const;

    /** Asks the loader to read the requested pickup again (the library folder changed). */
    void requestReload() { pickupBanks.reload(); }

    /** Plays style `index` (0..15) from the editor, at once, also when it is the current one (its
        values come back). [message thread] */
    void applyStyle (int index);

    /** What the editor shows of the state tree, read under the state lock, because a host may
        restore the state on another thread while the editor's timer looks. */
    struct EditorState
    {
        juce::String presetName;
        int windowWidth = 0; // 0 when the tree has none
    };
    [[nodiscard]] EditorState getEditorState() const;
    /** Stores the editor's width in the state. [message thread] */
    void setWindowWidth (int width);

    [[nodiscard]] LoadStatus getLoadStatus() const noexcept { return pickupBanks.getStatus(); }
    /** The loader has a request it has not finished yet. */
    [[nodiscard]] bool isLoaderBusy() const noexcept { return pickupBanks.isBusy(); }
    [[nodiscard]] int getLoadedPickup() const noexcept { return pickupBanks.getLoadedPickup(); }

    /** What the fretboard shows: the fret sounding on `string` (0..5; -1 for none) and the lead
        note's bend in semitones, as the engine last published them. [any thread] */
    [[nodiscard]] int getDisplayFret (int string) const noexcept;
    [[nodiscard]] float getDisplayBend() const noexcept { return engine.displayBend.load(); }

private:
    /** Held from the start of the destructor until every member below is gone. */
    TeardownLock teardownLock;

public:
    juce::AudioProcessorValueTreeState apvts;
    /** Typed access to the tree's parameters. */
    guitar::Parameters parameters { apvts };

private:
    friend struct GuitarProcessorProbe; // tests and benches
    guitar::Engine engine;

    /** Sets the eleven parameters of playing style `index`, "program" and an empty preset name. */
    void applyStyleNow (int index);

    // StateFormat::Owner
    juce::ValueTree copyState() const override { return stateTree.copy(); }
    void replaceState (const juce::ValueTree& tree) override { stateTree.replace (tree); }
    int getProgramIndex() const override { return pendingProgram.current(); }
    void setProgramIndex (int index) override { pendingProgram.setCurrent (index); }
    PendingProgram& getPendingProgram() override { return pendingProgram; }
    void stateRestored (const juce::ValueTree& restored) override;

    guitar::MidiPlayer player { engine };

    /** The banks the engine plays, loaded for the pickup parameter. */
    guitar::PickupBanks pickupBanks { engine };
    // The tree's non-parameter properties and whole-state replacement, guarded against a host
    // restoring the state on its own thread while the editor reads them. Never taken by the audio
    // thread.
    LockedStateTree stateTree { apvts, guitar::parameterRows };

    std::vector<float> monoBuffer;
    // Serialises applying a playing style with restoring a state or loading a preset, which run on
    // host threads while the message thread applies styles: a restore then never lands in the
    // middle of a style, and a style taken before a restore is wholly applied before it.
    juce::CriticalSection programLock;
    PendingProgram pendingProgram { programLock, [this] (int index) { applyStyleNow (index); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuitarProcessor)
};
