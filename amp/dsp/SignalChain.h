#pragma once

// The effect's mono signal chain, from the mixed-down input to the stereo pair before the output:
// input gain, gate, pedal capture with boost, amp capture (at the model rate), level match,
// cabinet, delay, reverb and output gain.

#include <atomic>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "amp/dsp/AmpModel.h"
#include "amp/dsp/CabinetStage.h"
#include "amp/dsp/DelayLine.h"
#include "amp/dsp/ModelRatePath.h"
#include "amp/plugin/Parameters.h"
#include "amp/dsp/TailReverb.h"

/** Threads:
    - `prepare`: the host's preparing thread, audio stopped; allocates.
    - `reset`: audio stopped (or the audio thread between blocks); clears the history of the gate,
      converters, cabinet, delay and reverb and starts the smoothed values as `prepare` does;
      allocates nothing.
    - The first block after `prepare` or `reset` starts the boost, the wet levels and the delay time
      at the values in force then, without a glide: a host may restore a state or set parameters
      between preparing and playing (an LV2 host prepares the plug-in as it creates it). Later
      changes glide. Captures keep their state: they are reset and prewarmed whenever they are
      handed over or prepared again, and resetting a model may allocate.
    - `beginBlock` and `process`: the audio thread; no allocation, no waiting, nothing freed.
    - The capture slots and the cabinet stage are loaded from other threads through their own
      hand-over (`CaptureSlot::publish`, `CabinetStage::queue`). */
class SignalChain
{
public:
    /** Level matching never moves the level by more than this many dB either way. */
    static constexpr float maxLevelMatchDb = 40.0f;

    explicit SignalChain (const Parameters& parameters);

    /** Sizes every stage for chunks of up to `maxBlock` (at least 16) host samples at `sampleRate`,
        takes over and re-prepares waiting captures, and returns the latency in host samples. */
    int prepare (double sampleRate, int maxBlock);

    void reset() noexcept;

    /** Once per host block, before its chunks: takes over waiting captures and cabinet responses
        and sets every stage's targets from the parameters. */
    void beginBlock (bool offline) noexcept;

    /** One chunk of `m` <= `getMaxBlock()` samples: `mono` in (changed in place), `left` and
        `right` out. */
    void process (float* mono, float* left, float* right, int m) noexcept;

    /** The level-matching gain the chain aims for with the given captures running. */
    float levelMatchTarget (bool pedalActive, bool ampActive) const noexcept;

    double getTailSeconds() const noexcept;

    int getMaxBlock() const noexcept { return maxBlock; }
    int getModelBlock() const noexcept { return modelBlock; }

    /** The capture slots, pedal then amp, prepared for the model block size. */
    CaptureSlot pedalSlot;
    CaptureSlot ampSlot;
    CabinetStage cabinet;

    /** The noise gate: an RMS level (instant attack, 50 ms release), its peak envelope (1 ms attack,
        80 ms release) and a downward expander of ratio 8 below the threshold. The arithmetic of
        juce::dsp::NoiseGate with one channel, to the bit, run over a chunk with its state in locals. */
    class Gate
    {
    public:
        static constexpr float ratio = 8.0f;
        static constexpr float attackMs = 1.0f;
        static constexpr float releaseMs = 80.0f;
        static constexpr float rmsReleaseMs = 50.0f;

        void prepare (double sampleRate) noexcept;
        void setThreshold (float dB) noexcept;
        void reset() noexcept { rms = envelope = 0.0f; }
        void process (float* samples, int n) noexcept;

    private:
        float rmsAttack = 0.0f, rmsRelease = 0.0f, attack = 0.0f, release = 0.0f;
        float thresholdDb = 0.0f, threshold = 1.0f, thresholdInverse = 1.0f;
        float rms = 0.0f, envelope = 0.0f;
    };

private:
    using GainSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>;
    using WetSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** Pedal capture, boost and amp capture on model-rate samples, in place. */
    void runModels (float* samples, int numSamples) noexcept;
    static void runCapture (AmpModel& model, float* samples, int numSamples) noexcept;

    /** The next `m` values of a smoothed value, into `dest`. */
    template <typename Smoother>
    static void fillRamp (Smoother& value, float* dest, int m) noexcept;

    const Parameters& params;

    Gate noiseGate;
    GainSmoother inputGain;
    GainSmoother outputGain;
    GainSmoother levelMatchGain;
    GainSmoother boostGain;

    /** The 48 kHz capture stage: converters, model-rate buffers and the latency FIFO. */
    ModelRatePath modelRatePath;

    DelayLine delay;
    TailReverb reverb;
    WetSmoother delayWet;
    WetSmoother reverbWet;

    /** Per-chunk wet levels and output gains, `maxBlock` long. */
    std::vector<float> wetScratch;
    std::vector<float> gainScratch;

    double sampleRate = 0.0;
    int maxBlock = 0;
    int modelBlock = 0;

    /** Set by `prepare` and `reset`: the next block starts at its targets. */
    bool startAtTargets = false;

    // Fixed for the whole host block.
    bool pedalRunning = false;
    bool ampRunning = false;
    bool gateActive = false;
    bool cabActive = false;
};
