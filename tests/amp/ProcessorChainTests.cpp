// The processor's host-facing surface and its signal chain without captures: parameters, layouts,
// the mono sum, gains and their smoothing, the gate, level matching, the boost and the tail.

#include <cmath>

#include "AmpTestSupport.h"
#include "plugin/Decibels.h"

using namespace amptest;

namespace
{
// One expected parameter. Range and default are in the parameter's own units, not normalised to
// 0..1, and a skew of 1 means a linear range.
struct ParameterRow
{
    const char* id;
    const char* name;
    float min, max, interval, defaultValue;
    const char* label;
    float skew;
};

TEST (ProcessorParameters, TableMatchesTheHostContract)
{
    // Rows are matched to parameters by index, so order is part of the contract: inserting or
    // moving a parameter fails here even if its own values are right. The two skews put the
    // default at the middle of the control: for the delay time, log (0.5) / log ((380 - 40) /
    // (1200 - 40)) = 0.5648, and for the reverb decay the same sum with 2 s in 0.3 to 8 gives
    // 0.4589.
    const ParameterRow rows[] = {
        { "input", "Input", -24, 24, 0.1f, 0, "dB", 1 },
        { "gate", "Gate", -90, -20, 0.5f, -90, "dB", 1 },
        { "boost", "Boost", -18, 18, 0.1f, 0, "dB", 1 },
        { "output", "Output", -24, 24, 0.1f, 0, "dB", 1 },
        { "pedalOn", "Pedal", 0, 1, 1, 1, "", 1 },
        { "ampOn", "Amp", 0, 1, 1, 1, "", 1 },
        { "cabOn", "Cab", 0, 1, 1, 1, "", 1 },
        { "levelMatch", "Level Match", 0, 1, 1, 1, "", 1 },
        { "delayOn", "Delay", 0, 1, 1, 0, "", 1 },
        { "delayTime", "Delay Time", 40, 1200, 1, 380, "ms", 0.5648065f },
        { "delayFeedback", "Delay Repeats", 0, 90, 0.1f, 30, "%", 1 },
        { "delayMix", "Delay Mix", 0, 100, 0.1f, 20, "%", 1 },
        { "reverbOn", "Reverb", 0, 1, 1, 0, "", 1 },
        { "reverbDecay", "Reverb Decay", 0.3f, 8, 0.01f, 2, "s", 0.45885795f },
        { "reverbMix", "Reverb Mix", 0, 100, 0.1f, 20, "%", 1 },
    };

    KestruneProcessor processor;
    const auto& parameters = processor.getParameters();
    // Fatal on a mismatch, because the loop below indexes the list up to 14.
    ASSERT_EQ (parameters.size(), 15);

    for (int i = 0; i < 15; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_NEAR (range.skew, row.skew, 1e-5);
        // On a fresh processor the raw value is the default in real units, so 380 for the delay
        // time and not 0.5.
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue);
    }
}

TEST (ProcessorParameters, BusLayoutsAreMonoOrStereoBothWays)
{
    KestruneProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto quad = juce::AudioChannelSet::quadraphonic();

    // Quad to quad shows that matching input and output is not enough, and the empty sets stand
    // for disabled buses, which are refused too.
    const struct
    {
        juce::AudioChannelSet in, out;
        bool supported;
    } cases[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { quad, quad, false },
        { {}, {}, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    EXPECT_EQ (processor.getName(), "Kestrune");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
}

TEST (ProcessorChain, BlocksBeforePrepareAreLeftAlone)
{
    // prepareToPlay is left out on purpose. The channels hold different values, so even the mono
    // sum would show: it would turn both into (0.25 - 0.5) / 2 = -0.125.
    KestruneProcessor processor;
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample (0, i, 0.25f);
        buffer.setSample (1, i, -0.5f);
    }
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 10), 0.25f);
    EXPECT_EQ (buffer.getSample (1, 10), -0.5f);
}

TEST (ProcessorChain, IdentityChainIsTheMonoAverageOnEveryLayoutAndBlockSize)
{
    // Defaults with nothing loaded: every stage passes the signal through untouched.
    const struct
    {
        // Host blocks may be longer than the prepared one and are then worked through in chunks:
        // 1000 samples at 64 make 15 full chunks and one of 40. Blocks of 7 cover the opposite
        // case, a host that sends less than it announced.
        int channels, preparedBlock, hostBlock;
    } cases[] = {
        { 2, 512, 512 },
        { 2, 512, 7 },
        { 2, 64, 1000 },
        { 2, 8, 1000 }, // 8 prepares chunks of 16
        { 1, 512, 333 },
        { 1, 32, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, prepared " << c.preparedBlock
                                         << ", blocks of " << c.hostBlock);
        Rig rig;
        rig.prepare (48000.0, c.preparedBlock, c.channels);
        EXPECT_EQ (rig.processor.getMaxBlock(), std::max (16, c.preparedBlock));
        EXPECT_EQ (rig.processor.getLatencySamples(), 0);

        const auto left = noise (3000, 1);
        const auto right = noise (3000, 2);

        // The last block is cut to what is left, for example 4 samples after 428 blocks of 7.
        for (size_t start = 0; start < left.size(); start += (size_t) c.hostBlock)
        {
            const int n = (int) std::min ((size_t) c.hostBlock, left.size() - start);
            juce::AudioBuffer<float> buffer (c.channels, n);
            for (int i = 0; i < n; ++i)
            {
                buffer.setSample (0, i, left[start + (size_t) i]);
                if (c.channels == 2)
                    buffer.setSample (1, i, right[start + (size_t) i]);
            }
            rig.process (buffer);

            for (int i = 0; i < n; ++i)
            {
                const float expected = c.channels == 2 ? (left[start + (size_t) i] + right[start + (size_t) i]) * 0.5f
                                                       : left[start + (size_t) i];
                ASSERT_NEAR (buffer.getSample (0, i), expected, 1e-6f) << "sample " << start + (size_t) i;
                // Both outputs carry the one mono signal, so they must be equal to the bit, not
                // just close.
                if (c.channels == 2)
                    ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
            }
        }
    }
}

TEST (ProcessorChain, MetersHoldTheLargestOutputUntilTaken)
{
    Rig rig;
    rig.prepare (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (0, 100, -0.8f); // averaged to -0.4
    rig.process (buffer);
    // The peak is a magnitude, so -0.4 reads as 0.4, and it is the same on the right, whose input
    // was silent. Exchanging with 0 takes the peak and resets it in one step; without that reset
    // the silent block below would still read 0.4.
    EXPECT_FLOAT_EQ (rig.processor.outPeakL.exchange (0.0f), 0.4f);
    EXPECT_FLOAT_EQ (rig.processor.outPeakR.exchange (0.0f), 0.4f);
    buffer.clear();
    rig.process (buffer);
    EXPECT_EQ (rig.processor.outPeakL.load(), 0.0f);
}

TEST (ProcessorChain, GainsRampGeometricallyOverThirtyMilliseconds)
{
    for (const char* id : { "input", "output" })
    {
        SCOPED_TRACE (id);
        Rig rig;
        // At the model rate the capture stage adds no latency, so the ramp shows from the first sample.
        // A change made while playing glides (one made before the first block starts there).
        rig.prepare (48000.0, 512, 1);
        rig.run (constant (512, 0.1f), 512, 1);
        rig.set (id, 6.0f);
        const auto out = rig.run (constant (4000, 0.1f), 512, 1);

        const int steps = (int) std::floor (0.03 * 48000.0); // 1440
        const float target = 0.1f * std::pow (10.0f, 0.3f);
        // A geometric ramp multiplies by the same factor on each sample. 6 dB is a gain of 10^0.3
        // = 1.995, spread over 1440 equal ratios, which makes the change even in decibels.
        const double ratio = std::pow ((double) target / 0.1, 1.0 / steps);
        // The first sample already carries one step, so sample i has i + 1 of them.
        EXPECT_NEAR (out[0], 0.1 * ratio, 1e-6);
        // Sample 719 has 720 steps, half the ramp, and so half the decibels: 0.1 * 10^0.15 =
        // 0.1413. A linear ramp would be at about 0.1498 here, far outside the tolerance.
        EXPECT_NEAR (out[(size_t) steps / 2 - 1], 0.1 * std::pow (ratio, steps / 2), 1e-5);
        // One sample before the end the target is not yet reached, so the ramp cannot be shorter
        // than 1440 samples; the next check shows that it is not longer either.
        EXPECT_LT (out[(size_t) steps - 2], target);
        EXPECT_NEAR (out[(size_t) steps - 1], target, 1e-6);
        EXPECT_NEAR (out[3999], target, 1e-6);
    }
}

TEST (ProcessorChain, GateBypassedAtItsMinimumAndActiveAboveIt)
{
    // -90 must return the input exactly, as a bypass does, although the signal is far below it.
    // -89.5 is one parameter step higher and already gates. The bound of 5e-8 asks for at least 20
    // dB of reduction after 200 ms.
    const struct
    {
        float gateDb;
        bool attenuates;
    } cases[] = { { -90.0f, false }, { -89.5f, true }, { -40.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gateDb);
        Rig rig;
        rig.prepare (48000.0, 480, 1);
        rig.set ("gate", c.gateDb);
        // A signal far below every threshold (about -126 dBFS).
        const auto out = rig.run (constant (9600, 5e-7f), 480, 1);
        if (c.attenuates)
            EXPECT_LT (std::abs (out.back()), 5e-8f);
        else
            EXPECT_EQ (out.back(), 5e-7f);
    }

    // A loud signal passes an open gate.
    Rig rig;
    rig.prepare (48000.0, 480, 1);
    rig.set ("gate", -60.0f);
    const auto out = rig.run (constant (9600, 0.5f), 480, 1);
    EXPECT_NEAR (out.back(), 0.5f, 1e-3f);
}

TEST (ProcessorChain, GateMatchesTheFrameworkNoiseGateToTheBit)
{
    // The chain's gate runs the arithmetic of juce::dsp::NoiseGate (ratio 8, 1 ms attack, 80 ms
    // release) over whole chunks; the framework's gate, one sample at a time, is the reference.
    // Loud and quiet stretches open and close it; the threshold moves between chunks.
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        juce::dsp::NoiseGate<float> reference;
        reference.prepare ({ rate, 512, 1 });
        // The reference takes its settings from the chain's own constants, so this compares the
        // arithmetic, and changing a constant moves both sides together.
        reference.setRatio (SignalChain::Gate::ratio);
        reference.setAttack (SignalChain::Gate::attackMs);
        reference.setRelease (SignalChain::Gate::releaseMs);
        SignalChain::Gate gate;
        gate.prepare (rate);

        auto signal = noise (40000, 9);
        // Every 2500 samples the level drops by another 60 dB, from 0 to -180, and then starts
        // again at full level. The 40000 samples go through this four times, crossing the
        // thresholds in both directions.
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] *= std::pow (10.0f, -3.0f * (float) ((i / 2500) % 4));

        // Five thresholds against four chunk lengths share no common factor, so each threshold
        // meets each length within 20 chunks. The repeated -60 gives one chunk border where the
        // threshold stays put.
        const float thresholds[] = { -60.0f, -60.0f, -30.0f, -75.5f, -20.0f };
        const int chunks[] = { 512, 1, 77, 300 };
        size_t start = 0;
        for (int c = 0; start < signal.size(); ++c)
        {
            const float threshold = thresholds[(size_t) c % std::size (thresholds)];
            reference.setThreshold (threshold);
            gate.setThreshold (threshold);

            const auto n = std::min ((size_t) chunks[(size_t) c % std::size (chunks)], signal.size() - start);
            // The gate works in place, so it gets a copy and the reference can still read the
            // untouched samples.
            std::vector<float> chunk (signal.begin() + (long) start, signal.begin() + (long) (start + n));
            gate.process (chunk.data(), (int) n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ (chunk[i], reference.processSample (0, signal[start + i])) << "sample " << start + i;
            start += n;
        }

        // Both forget their levels on a reset.
        reference.reset();
        gate.reset();
        float quiet = 1e-4f;
        gate.process (&quiet, 1);
        EXPECT_EQ (quiet, reference.processSample (0, 1e-4f));
    }
}

TEST (ProcessorChain, TailFollowsDelayAndReverbSettings)
{
    // The delay's 1.52 s is four times its 0.38 s. At 90 % repeats a signal needs 44 passes of 1.2
    // s to fall to 1 %, over 50 s, so the 8.0 is a limit and not the full decay. The reverb counts
    // with its decay time, and the two add up: 1.52 + 2.0 = 3.52.
    const struct
    {
        bool delayOn;
        float time, feedback;
        bool reverbOn;
        float decay;
        double tail;
    } cases[] = {
        { false, 380, 30, false, 2, 0.0 },
        { true, 380, 30, false, 2, 1.52 },
        { true, 1200, 90, false, 2, 8.0 },
        { false, 380, 30, true, 2, 2.0 },
        { true, 380, 30, true, 2, 3.52 },
        { false, 380, 30, true, 0.3f, 0.3 },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.set ("delayOn", c.delayOn ? 1.0f : 0.0f);
        rig.set ("delayTime", c.time);
        rig.set ("delayFeedback", c.feedback);
        rig.set ("reverbOn", c.reverbOn ? 1.0f : 0.0f);
        rig.set ("reverbDecay", c.decay);
        EXPECT_NEAR (rig.processor.getTailLengthSeconds(), c.tail, 1e-5);
    }
}

//==============================================================================
class CaptureChain : public testing::Test
{
protected:
    // Declared before the rig and so destroyed after it: the processor is gone before the folder
    // with its captures is.
    testing_support::TempFolder folder;
    Rig rig;

    juce::File capture (const std::string& name, float gain) { return writeGainCapture (folder / name, gain); }

    // Plays 200 ms of a constant and returns the last sample, well past the 30 ms gain ramps. It
    // needs a rig prepared for mono at 480 samples, and each call moves the rig's state on.
    float settledOutput (float input)
    {
        return rig.run (constant (9600, input), 480, 1).back();
    }
};

TEST_F (CaptureChain, ProbeMeasuresAnIdentityCaptureAtMinus18)
{
    rig.prepare (48000.0, 480, 1);
    ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, capture ("unity.nam", 1.0f))) << rig.processor.lastError;
    ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::pedal, capture ("half.nam", 0.5f)));
    // A loaded capture becomes the active one when a block is processed, so a short silent run has
    // to come before getActiveModel.
    rig.run (constant (16, 0.0f), 16, 1);

    const auto* amp = rig.processor.getActiveModel (KestruneProcessor::amp);
    const auto* pedal = rig.processor.getActiveModel (KestruneProcessor::pedal);
    ASSERT_NE (amp, nullptr);
    ASSERT_NE (pedal, nullptr);
    EXPECT_TRUE (amp->hasLoudness);
    EXPECT_NEAR (amp->loudnessDb, -18.0, 0.3);
    // The probe's absolute level is only known to within 0.3 dB, but a plain gain shifts it
    // exactly, so the difference of -6.02 dB can be held much tighter.
    EXPECT_NEAR (pedal->loudnessDb - amp->loudnessDb, 20.0 * std::log10 (0.5), 1e-4);
}

TEST_F (CaptureChain, LevelMatchBringsCapturesToTheProbeLevel)
{
    rig.prepare (48000.0, 480, 1);
    rig.set ("boost", 0.0f);
    ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::pedal, capture ("quiet.nam", 0.25f)));
    rig.run (constant (16, 0.0f), 16, 1);
    const double pedalDb = rig.processor.getActiveModel (KestruneProcessor::pedal)->loudnessDb;

    // The flags say whether the pedal and the amp are running, in that order. A gain of 0.25
    // measures about -30 dB, which gives a target of about 4.
    EXPECT_NEAR (rig.processor.levelMatchTarget (true, false), std::pow (10.0, (-18.0 - pedalDb) / 20.0), 1e-4);
    // The quiet capture is brought back to about the input level.
    EXPECT_NEAR (settledOutput (0.1f), 0.1f * 0.25f * std::pow (10.0f, (float) (-18.0 - pedalDb) / 20.0f), 1e-5);
    // The tolerance of 4 % leaves room for the 0.3 dB by which the probe may miss -18.
    EXPECT_NEAR (settledOutput (0.1f), 0.1f, 0.004f);

    // With the amp loaded too, the amp's loudness decides.
    ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, capture ("loud.nam", 2.0f)));
    rig.run (constant (16, 0.0f), 16, 1);
    const double ampDb = rig.processor.getActiveModel (KestruneProcessor::amp)->loudnessDb;
    // Only the amp's gain of 2 is compensated, with a target of about 0.5. The pedal's 0.25 stays
    // audible, and the output settles near 0.025 instead of 0.1.
    EXPECT_NEAR (rig.processor.levelMatchTarget (true, true), std::pow (10.0, (-18.0 - ampDb) / 20.0), 1e-4);
    EXPECT_NEAR (settledOutput (0.1f), 0.1f * 0.25f * 2.0f * std::pow (10.0f, (float) (-18.0 - ampDb) / 20.0f), 1e-5);

    rig.set ("levelMatch", 0.0f);
    EXPECT_EQ (rig.processor.levelMatchTarget (true, true), 1.0f);
    EXPECT_NEAR (settledOutput (0.1f), 0.1f * 0.25f * 2.0f, 1e-6);
    rig.set ("levelMatch", 1.0f);
    // With neither stage running the target is 1 even though level matching is on and both
    // captures are still loaded.
    EXPECT_EQ (rig.processor.levelMatchTarget (false, false), 1.0f);
}

TEST_F (CaptureChain, LevelMatchStaysBoundedForSilentAndAbsurdCaptures)
{
    const struct
    {
        float gain;
        bool measured;
        float expectedTarget;
    } cases[] = {
        { 0.0f, false, 1.0f }, // silent: no measurement
        { 1e-5f, true, dbToGain (40.0f) }, // -118 dB: capped boost
        { 1e12f, true, dbToGain (-40.0f) }, // +222 dB: capped cut
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gain);
        // A fresh rig for each case, so no capture or gain from the one before can colour the
        // result.
        Rig local;
        local.prepare (48000.0, 480, 1);
        ASSERT_TRUE (local.processor.loadSlot (KestruneProcessor::amp, capture ("odd.nam", c.gain)));
        local.run (constant (16, 0.0f), 16, 1);
        EXPECT_EQ (local.processor.getActiveModel (KestruneProcessor::amp)->hasLoudness, c.measured);
        const float target = local.processor.levelMatchTarget (false, true);
        EXPECT_TRUE (std::isfinite (target));
        EXPECT_GT (target, 0.0f);
        // The tolerance scales with the target, since the caps of 100 and 0.01 lie four orders of
        // magnitude apart.
        EXPECT_NEAR (target, c.expectedTarget, c.expectedTarget * 1e-4f);
    }
}

TEST_F (CaptureChain, BoostActsOnlyWhileThePedalRuns)
{
    rig.prepare (48000.0, 480, 1);
    // Level matching is off so that the output shows the boost alone.
    rig.set ("levelMatch", 0.0f);
    ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::pedal, capture ("unity.nam", 1.0f)));
    rig.set ("boost", 6.0f);
    const float boost = std::pow (10.0f, 0.3f);

    EXPECT_NEAR (settledOutput (0.1f), 0.1f * boost, 1e-6);

    // Pedal switched off: no boost, but its ramp keeps time.
    rig.set ("pedalOn", 0.0f);
    EXPECT_NEAR (settledOutput (0.1f), 0.1f, 1e-7);
    rig.set ("boost", -6.0f);
    rig.run (constant (1440, 0.1f), 480, 1); // exactly the ramp length at 48 kHz
    rig.set ("pedalOn", 1.0f);
    const auto out = rig.run (constant (480, 0.1f), 480, 1);
    // The ramp from +6 to -6 dB ran out while the pedal was off, so the first sample is already at
    // 0.1 / 1.995 = 0.0501. A ramp that had stood still would start near 0.2.
    EXPECT_NEAR (out.front(), 0.1f / boost, 1e-6);

    // No pedal capture at all: the boost never applies.
    rig.processor.clearSlot (KestruneProcessor::pedal);
    rig.set ("boost", 18.0f);
    // A boost of 18 dB would bring 0.1 to about 0.79, so even a trace of it breaks the tolerance.
    EXPECT_NEAR (settledOutput (0.1f), 0.1f, 1e-7);
}
} // namespace
