#pragma once

// The Kestrune effect's audio processor: parameters, the mono signal chain (input gain, gate,
// pedal capture with boost, amp capture, level match, cabinet, delay, reverb, output gain), the
// capture and cabinet slots with their hand-over to the audio thread, and the host interfaces.

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "amp/AmpModel.h"
#include "amp/DelayLine.h"
#include "amp/ModelRatePath.h"
#include "amp/SharedText.h"
#include "amp/TailReverb.h"
#include "ui/Library.h"

class KestruneProcessor : public juce::AudioProcessor,
                          private juce::AsyncUpdater
{
public:
    enum Slot
    {
        pedal = 0,
        amp = 1,
        cab = 2
    };

    /** The hand-over record of one capture slot. `pending`, `retired` and `hasPending` change only
        under `modelLock`; `active` belongs to the audio thread (and to prepareToPlay while audio is
        stopped). Captures are never freed on the audio thread: `retired` parks the one it let go. */
    struct ModelSlot
    {
        ~ModelSlot()
        {
            retired.reset();
            pending.reset();
            active.reset();
        }

        std::unique_ptr<AmpModel> active;
        std::unique_ptr<AmpModel> pending;
        std::unique_ptr<AmpModel> retired;
        std::atomic<bool> hasPending { false };
    };

    static constexpr double modelRate = 48000.0;

    /** Files larger than these are refused before anything reads them: nothing a capture or a
        cabinet needs comes close, and a huge file would stall the loading thread for long. */
    static constexpr juce::int64 maxCaptureFileBytes = 256ll << 20;
    static constexpr juce::int64 maxCabinetFileBytes = 64ll << 20;
    /** Longest cabinet response accepted, in seconds of the file's own rate. */
    static constexpr double maxCabinetSeconds = 10.0;
    /** Level matching never moves the level by more than this many dB either way. */
    static constexpr float maxLevelMatchDb = 40.0f;

    static constexpr const char* pathKeys[3] = { "pedalPath", "modelPath", "cabPath" };
    static constexpr const char* relPathKeys[3] = { "pedalRel", "modelRel", "cabRel" };
    static constexpr const char* slotNames[3] = { "pedal", "amp", "cabinet" };

    KestruneProcessor();
    ~KestruneProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Kestrune"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Loads a file into a slot on the calling thread (never the audio thread). On failure the slot
        is unchanged, `lastError` holds the reason and false is returned. Loads from several threads
        are serialised. */
    bool loadSlot (Slot slot, const juce::File& file);

    /** Empties a slot. A capture leaves at the audio thread's next hand-over; the cabinet stage
        stops at once. */
    void clearSlot (Slot slot);

    /** Replaces the state by the element's tree (whose tag the caller has compared) and reloads
        the slot files it names; problems end up in `lastError`. */
    void restoreState (const juce::XmlElement& xml);

    /** Applies factory rig `index` (0 .. 22; other values do nothing): parameters, slots and the
        "preset" name; files that are missing or fail to load are listed in `lastError`. */
    void applyPreset (int index);

    /** Writes the state, without editor and program properties, as a ".ktpreset" file. The outcome
        is `lastError` (empty on success). */
    void saveUserPreset (const juce::File& file);

    /** Scans the library at `root` (the editor's rescan and library-folder choice), serialised with
        loads and restores, which resolve stored paths against it; then bumps stateVersion. */
    void rescanLibrary (const juce::File& root);

    /** Restores a ".ktpreset" file of this plug-in, keeping the editor width and the factory-rig
        index. True when the file was a preset and every slot loaded. */
    bool loadUserPreset (const juce::File& file);

    /** A property of the state tree ("preset", the slot paths, "windowWidth"), read safely from any
        thread while a host thread may be restoring or loading. */
    juce::var getStateProperty (const juce::Identifier& key) const;

    /** Sets a property of the state tree under the same lock (editor thread, loading threads). */
    void setStateProperty (const juce::Identifier& key, const juce::var& value);

    /** The state and preset family's magic number: the bytes "VC2!". */
    static constexpr juce::uint32 stateMagic = 0x21324356;
    /** Preset files larger than this are refused unread: a real one is a few kilobytes. */
    static constexpr juce::int64 maxPresetFileBytes = 1ll << 20;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** dB to linear gain, with everything at or below -100 dB silent. */
    static float dbToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }

    //==============================================================================
    // Read-only views for the editor and for tests (message thread, or with audio stopped).
    const AmpModel* getActiveModel (Slot slot) const;
    const AmpModel* getRetiredModel (Slot slot) const;
    bool hasPendingModel (Slot slot) const;
    bool isCabinetLoaded() const noexcept { return cabLoaded.load(); }
    int getModelBlock() const noexcept { return modelBlock; }
    int getMaxBlock() const noexcept { return maxBlock; }
    /** The level-matching gain the chain aims for with the given captures running. */
    float levelMatchTarget (bool pedalActive, bool ampActive) const noexcept;

    //==============================================================================
    std::atomic<int> stateVersion { 0 };
    std::atomic<float> outPeakL { 0.0f };
    std::atomic<float> outPeakR { 0.0f };

    juce::AudioProcessorValueTreeState apvts;

private:
    using GainSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>;
    using WetSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void handleAsyncUpdate() override;

    static bool isOn (const std::atomic<float>* parameter) noexcept { return parameter->load() > 0.5f; }

    // Slots ---------------------------------------------------------------------
    bool loadCabinet (const juce::File& file);
    std::unique_ptr<AmpModel> loadCapture (const juce::File& file);
    void finishSlotChange (Slot slot, const juce::File& file);

    /** Publishes a capture (or nothing, for a clear) as the slot's pending model, prepared for the
        block size the audio thread runs. Frees what it replaces on the calling thread. */
    void setModel (ModelSlot& slot, std::unique_ptr<AmpModel> model);

    /** prepareToPlay only, under modelLock: a pending model becomes active, the old one retired. */
    void settleSlot (ModelSlot& slot);

    /** Audio thread: takes waiting captures over without ever waiting for the lock. */
    void takeOverPendingModels() noexcept;

    /** Audio thread: hands a newly loaded cabinet response to the convolution engine. */
    void takeOverCabinet (bool waitForLock) noexcept;

    // Chain stages ----------------------------------------------------------------
    /** Sizes the model-rate stage and returns the latency it adds, in host samples. */
    int prepareModelRatePath();
    /** Runs the captures over the chunk's `monoBuffer` samples (at the model rate). */
    void runCaptureStage (int numSamples) noexcept;
    /** Pedal capture, boost and amp capture on model-rate samples, in place. */
    void runModels (float* samples, int numSamples) noexcept;
    void runCapture (AmpModel& model, float* samples, int numSamples) noexcept;

    void prepareDelayAndReverb();
    void updateDelayAndReverbTargets() noexcept;
    /** One sample through the delay: the dry sample plus `wet` times the echo. */
    float delaySample (float x, float wet) noexcept;
    /** One sample through the reverb: the left and right reverb signals. */
    void reverbSample (float d, float& left, float& right) noexcept;

    void updatePeak (std::atomic<float>& peak, const float* samples, int numSamples) noexcept;

    //==============================================================================
    std::atomic<float>* inputParam = nullptr;
    std::atomic<float>* gateParam = nullptr;
    std::atomic<float>* boostParam = nullptr;
    std::atomic<float>* outputParam = nullptr;
    std::atomic<float>* pedalOnParam = nullptr;
    std::atomic<float>* ampOnParam = nullptr;
    std::atomic<float>* cabOnParam = nullptr;
    std::atomic<float>* levelMatchParam = nullptr;
    std::atomic<float>* delayOnParam = nullptr;
    std::atomic<float>* delayTimeParam = nullptr;
    std::atomic<float>* delayFeedbackParam = nullptr;
    std::atomic<float>* delayMixParam = nullptr;
    std::atomic<float>* reverbOnParam = nullptr;
    std::atomic<float>* reverbDecayParam = nullptr;
    std::atomic<float>* reverbMixParam = nullptr;

    juce::SpinLock modelLock;
    ModelSlot pedalSlot;
    ModelSlot ampSlot;
    /** The block size captures are prepared for; written by prepareToPlay under modelLock, so that
        a capture published concurrently is always checked against the size the audio thread uses. */
    int modelPrepareBlock = 0;

    juce::dsp::Convolution cabEngine;
    std::atomic<bool> cabLoaded { false };
    std::atomic<bool> cabNeedsPrepare { false };
    juce::dsp::ProcessSpec cabSpec { 48000.0, 16, 1 };

    /** The convolution engine takes new responses only in step with its processing, so a loading
        thread leaves the file here and the audio thread passes it on. */
    juce::SpinLock cabMailboxLock;
    juce::File cabMailboxFile;
    std::atomic<bool> cabMailboxFresh { false };

    juce::dsp::NoiseGate<float> noiseGate;
    GainSmoother inputGain;
    GainSmoother outputGain;
    GainSmoother levelMatchGain;
    GainSmoother boostGain;

    std::vector<float> monoBuffer;
    /** The 48 kHz capture stage: converters, model-rate buffers and the latency FIFO. */
    ModelRatePath modelRatePath;

    DelayLine delay;
    TailReverb reverb;
    WetSmoother delayWet;
    WetSmoother reverbWet;

    std::vector<float> leftBuffer;
    std::vector<float> rightBuffer;

    double sampleRate = 0.0;
    int maxBlock = 0;
    int modelBlock = 0;

    // Whether each capture runs in the present block (fixed for the whole block).
    bool pedalRunning = false;
    bool ampRunning = false;

public:
    Library library;
    /** Written by loading threads (the host's, for restored state), read by the editor: each read
        is a copy taken under the text's own lock. */
    std::array<SharedText, 3> slotFile;
    SharedText lastError;

private:
    /** Reads the environment variables once, at the end of construction. */
    void runEnvironmentHooks();
    /** Sets a parameter in its own units, notifying the host. */
    void setParameterValue (const char* id, float plainValue);
    /** Replaces non-finite "PARAM" values of a state tree by the parameters' defaults. */
    void sanitiseParameterValues (juce::ValueTree& tree) const;

    std::atomic<int> currentProgram { 0 };
    std::atomic<int> pendingProgram { -1 };

    /** Guards the state tree's handle and properties between the editor and host threads. Held
        only while the tree is read, written or replaced, never across a file load. */
    mutable juce::CriticalSection stateLock;

    /** Serialises loads, clears and restores coming from different non-audio threads. */
    juce::CriticalSection loadLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneProcessor)
};
