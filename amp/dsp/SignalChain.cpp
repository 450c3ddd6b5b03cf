#include "amp/dsp/SignalChain.h"

#include "plugin/Decibels.h"

#include <algorithm>
#include <cmath>
#include <limits>

SignalChain::SignalChain (const Parameters& parameters) : params (parameters) {}

//==============================================================================
namespace
{
/** A ballistics coefficient as juce::dsp::BallisticsFilter computes it. */
float ballistics (double sampleRate, float timeMs) noexcept
{
    const double expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
    return timeMs < 1.0e-3f ? 0.0f : (float) std::exp (expFactor / timeMs);
}
} // namespace

void SignalChain::Gate::prepare (double sampleRate) noexcept
{
    rmsAttack = ballistics (sampleRate, 0.0f);
    rmsRelease = ballistics (sampleRate, rmsReleaseMs);
    attack = ballistics (sampleRate, attackMs);
    release = ballistics (sampleRate, releaseMs);
    // No threshold yet: the next setThreshold computes it whatever it is asked.
    thresholdDb = std::numeric_limits<float>::quiet_NaN();
    reset();
}

void SignalChain::Gate::setThreshold (float dB) noexcept
{
    if (dB == thresholdDb)
        return;

    thresholdDb = dB;
    threshold = juce::Decibels::decibelsToGain (dB, -200.0f);
    thresholdInverse = 1.0f / threshold;
}

void SignalChain::Gate::process (float* samples, int n) noexcept
{
    float level = rms, env = envelope;
    const float rmsA = rmsAttack, rmsR = rmsRelease, envA = attack, envR = release;
    const float open = threshold, inverse = thresholdInverse;

    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];

        const float power = x * x;
        level = power + (power > level ? rmsA : rmsR) * (level - power);
        const float detected = std::abs (std::sqrt (level));

        env = detected + (detected > env ? envA : envR) * (env - detected);

        const float gain = env > open ? 1.0f : std::pow (env * inverse, ratio - 1.0f);
        samples[i] = gain * x;
    }

    rms = level;
    envelope = env;
}

//==============================================================================

int SignalChain::prepare (double newSampleRate, int maximumBlock)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (16, maximumBlock);

    // The delay time is taken from the parameter at the new rate: a time kept in samples of the old
    // rate could point past the end of the new line.
    delay.prepare (sampleRate, params.delayTime());
    delay.setParameters (params.delayTime(), params.delayFeedback());
    reverb.prepare (sampleRate);
    reverb.setDecay (params.reverbDecay());

    const auto wetSteps = (int) std::floor (0.05 * sampleRate);
    delayWet.reset (wetSteps);
    reverbWet.reset (wetSteps);
    delayWet.setCurrentAndTargetValue (params.delayOn() ? params.delayMix() / 100.0f : 0.0f);
    reverbWet.setCurrentAndTargetValue (params.reverbOn() ? params.reverbMix() / 100.0f : 0.0f);

    wetScratch.assign ((size_t) maxBlock, 0.0f);
    gainScratch.assign ((size_t) maxBlock, 0.0f);

    const int latency = modelRatePath.prepare (sampleRate, maxBlock);
    modelBlock = modelRatePath.getModelBlock();

    pedalSlot.prepare (modelBlock);
    ampSlot.prepare (modelBlock);

    cabinet.prepare (sampleRate, maxBlock);

    noiseGate.prepare (sampleRate);
    noiseGate.setThreshold (params.gate());

    // Every gain glides to a new value over 30 ms.
    constexpr double gainRampSeconds = 0.03;
    const auto gainSteps = (int) std::floor (gainRampSeconds * sampleRate);
    for (auto* gain : { &inputGain, &outputGain, &levelMatchGain })
    {
        gain->reset (gainSteps);
        gain->setCurrentAndTargetValue (1.0f);
    }

    // The boost lives at the model rate: its steps are counted there, whatever the host runs at.
    boostGain.reset ((int) std::floor (gainRampSeconds * modelRate));
    boostGain.setCurrentAndTargetValue (dbToGain (params.boost()));
    startAtTargets = true;

    return latency;
}

void SignalChain::reset() noexcept
{
    if (maxBlock == 0)
        return;

    delay.reset();
    reverb.reset();
    modelRatePath.reset();
    noiseGate.reset();
    cabinet.reset();

    // The smoothed values start as prepare leaves them, so a reset instance plays like a new one.
    delayWet.setCurrentAndTargetValue (params.delayOn() ? params.delayMix() / 100.0f : 0.0f);
    reverbWet.setCurrentAndTargetValue (params.reverbOn() ? params.reverbMix() / 100.0f : 0.0f);
    for (auto* gain : { &inputGain, &outputGain, &levelMatchGain })
        gain->setCurrentAndTargetValue (1.0f);
    boostGain.setCurrentAndTargetValue (dbToGain (params.boost()));
    startAtTargets = true;
}

void SignalChain::beginBlock (bool offline) noexcept
{
    cabinet.beginBlock (offline);
    pedalSlot.takeOver();
    ampSlot.takeOver();

    pedalRunning = pedalSlot.getActive() != nullptr && params.pedalOn();
    ampRunning = ampSlot.getActive() != nullptr && params.ampOn();

    inputGain.setTargetValue (dbToGain (params.input()));
    outputGain.setTargetValue (dbToGain (params.output()));
    boostGain.setTargetValue (dbToGain (params.boost()));
    const float gateDb = params.gate();
    noiseGate.setThreshold (gateDb);
    delay.setParameters (params.delayTime(), params.delayFeedback());
    reverb.setDecay (params.reverbDecay());
    delayWet.setTargetValue (params.delayOn() ? params.delayMix() / 100.0f : 0.0f);
    reverbWet.setTargetValue (params.reverbOn() ? params.reverbMix() / 100.0f : 0.0f);
    levelMatchGain.setTargetValue (levelMatchTarget (pedalRunning, ampRunning));

    // What was set between prepare (or reset) and this block is where the block starts, in every
    // host alike: no gain rises from unity, no delay glides from its default.
    if (startAtTargets)
    {
        startAtTargets = false;
        for (auto* gain : { &inputGain, &outputGain, &levelMatchGain, &boostGain })
            gain->setCurrentAndTargetValue (gain->getTargetValue());
        delayWet.setCurrentAndTargetValue (delayWet.getTargetValue());
        reverbWet.setCurrentAndTargetValue (reverbWet.getTargetValue());
        delay.jumpToTarget();
    }

    gateActive = gateDb > gateOffAtOrBelowDb;
    cabActive = cabinet.isLoaded() && params.cabOn();
}

template <typename Smoother>
void SignalChain::fillRamp (Smoother& value, float* dest, int m) noexcept
{
    if (! value.isSmoothing())
    {
        std::fill_n (dest, m, value.getTargetValue());
        return;
    }

    for (int i = 0; i < m; ++i)
        dest[i] = value.getNextValue();
}

void SignalChain::process (float* mono, float* left, float* right, int m) noexcept
{
    jassert (m <= maxBlock); // the per-chunk levels below hold maxBlock samples

    // A gain at rest is one vector multiply by its target, which is what each of its samples would
    // have been; a moving one steps sample by sample.
    inputGain.applyGain (mono, m);

    if (gateActive)
        noiseGate.process (mono, m);

    modelRatePath.process (mono, m, [this] (float* samples, int count) { runModels (samples, count); });

    levelMatchGain.applyGain (mono, m);

    if (cabActive)
        cabinet.process (mono, m);

    // The delay writes the dry-plus-echo signal over the chunk, the reverb runs on it into the
    // output pair, and the last pass mixes: per sample the same arithmetic as one fused loop.
    float* const wet = wetScratch.data();
    float* const gain = gainScratch.data();
    fillRamp (delayWet, wet, m);
    delay.process (mono, wet, mono, m);
    reverb.process (mono, left, right, m);
    fillRamp (reverbWet, wet, m);
    fillRamp (outputGain, gain, m);

    for (int i = 0; i < m; ++i)
    {
        const float d = mono[i];
        const float r = wet[i];
        const float g = gain[i];
        left[i] = (d + r * left[i]) * g;
        right[i] = (d + r * right[i]) * g;
    }
}

float SignalChain::levelMatchTarget (bool pedalActive, bool ampActive) const noexcept
{
    if (! (pedalActive || ampActive) || ! params.levelMatch())
        return 1.0f;

    const AmpModel* reference = ampActive ? ampSlot.getActive() : pedalSlot.getActive();

    if (reference == nullptr || ! reference->hasLoudness || ! std::isfinite (reference->loudnessDb))
        return 1.0f;

    // A capture with an absurd measured loudness must not silence the chain or blow it up.
    const auto db = juce::jlimit (-maxLevelMatchDb, maxLevelMatchDb, (float) (-18.0 - reference->loudnessDb));
    return dbToGain (db);
}

double SignalChain::getTailSeconds() const noexcept
{
    double tail = 0.0;

    if (params.reverbOn())
        tail += params.reverbDecay();

    if (params.delayOn())
        tail += std::min (8.0, params.delayTime() / 1000.0 * (1.0 + params.delayFeedback() / 10.0));

    return tail;
}

void SignalChain::runModels (float* samples, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    if (pedalRunning)
    {
        runCapture (*pedalSlot.getActive(), samples, numSamples);
        boostGain.applyGain (samples, numSamples);
    }
    else
    {
        // The boost ramp keeps time while the pedal rests, so it never resumes mid-ramp.
        boostGain.skip (numSamples);
    }

    if (ampRunning)
        runCapture (*ampSlot.getActive(), samples, numSamples);
}

void SignalChain::runCapture (AmpModel& model, float* samples, int numSamples) noexcept
{
    // Never hand a capture more frames than it was prepared for, whatever a host sends.
    const int block = std::max (1, model.preparedBlock());
    float* outputs[8];
    std::fill (std::begin (outputs), std::end (outputs), model.outputBuffer.data());

    for (int start = 0; start < numSamples; start += block)
    {
        const int n = std::min (block, numSamples - start);
        float* inputs[1] = { samples + start };
        model.dsp->process (inputs, outputs, n);
        std::copy_n (model.outputBuffer.data(), n, samples + start);
    }
}
