// The echo and the tail reverb: sizes and coefficients per rate, the echo's position, filtering and
// level, bounded feedback, the glide, a sample-rate change at the longest time, the reverb's first
// output sample, its stereo spread and its decay, blocks against single samples, and both running
// inside the processor.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "AmpTestSupport.h"
#include "amp/dsp/DelayLine.h"
#include "amp/dsp/TailReverb.h"

using namespace amptest;

namespace
{
// The tests rebuild the filters' one-pole coefficients as 1 - exp(-2 pi f / rate) in double
// precision and compare the float code against them.
constexpr double twoPi = 6.28318530717958647692;

TEST (DelayLine, TargetsLineSizeAndFeedbackClamps)
{
    DelayLine delay;
    delay.prepare (44100.0, 40.0f);
    // The line holds 1.6 s plus 8 samples, which is 70568 at 44.1 kHz. The 40 ms passed to prepare
    // becomes 0.04 * 44100 = 1764 samples, and the current position starts there too, so a fresh
    // line does not glide.
    EXPECT_EQ (delay.getLineLength(), (size_t) (1.6 * 44100) + 8);
    EXPECT_EQ (delay.getTarget(), 1764.0f);
    EXPECT_EQ (delay.getCurrent(), 1764.0);

    EXPECT_EQ (delay.targetFor (1200.0f), 52920.0f);
    EXPECT_LT (delay.targetFor (1200.0f), (float) delay.getLineLength() - 4.0f);
    // 5000 ms would be 220500 samples, far past the line, so the target stops at 70568 - 4 =
    // 70564. At the other end 0.1 ms is 4.41 samples and is raised to the minimum of 8.
    EXPECT_EQ (delay.targetFor (5000.0f), (float) delay.getLineLength() - 4.0f);
    EXPECT_EQ (delay.targetFor (0.1f), 8.0f);
    // NaN has to land on the minimum as well. Comparisons with NaN are false, so a clamp written
    // with its comparisons the other way round could let it through as a read position.
    EXPECT_EQ (delay.targetFor (std::nanf ("")), 8.0f);

    // Percent becomes gain by dividing by 100, held within 0 to 0.95. A request for 120 %
    // therefore still loses 5 % per repeat, and -5 % gives no feedback instead of an inverted
    // echo.
    const std::pair<float, float> feedback[] = { { 90.0f, 0.9f }, { 30.0f, 0.3f }, { -5.0f, 0.0f }, { 120.0f, 0.95f } };
    for (const auto [percent, gain] : feedback)
    {
        delay.setParameters (380.0f, percent);
        EXPECT_FLOAT_EQ (delay.getFeedbackGain(), gain) << percent;
    }
    // The loop left 380 ms as the last time set: 0.38 * 44100 = 16758 samples. The target takes
    // the new value at once, without a sample being processed.
    EXPECT_EQ (delay.getTarget(), 16758.0f);
}

/** The echo's band-pass in double precision: a 3200 Hz one-pole low-pass minus its own 140 Hz
    low-pass. */
std::vector<double> bandPassed (const std::vector<double>& x, double rate)
{
    const double tone = 1.0 - std::exp (-twoPi * 3200.0 / rate);
    const double bass = 1.0 - std::exp (-twoPi * 140.0 / rate);
    double t = 0.0, b = 0.0;
    std::vector<double> y (x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        // The order matters: the bass filter is fed the low-pass value already updated for this
        // sample. For a unit impulse at 48 kHz, t becomes 0.3422, b becomes 0.3422 * 0.01816 =
        // 0.0062, and the first output is 0.336.
        t += (x[n] - t) * tone;
        b += (t - b) * bass;
        y[n] = t - b;
    }
    return y;
}

TEST (DelayLine, ImpulseEchoesAtTheDelayTimeBandLimitedWithTheDryAlwaysPassing)
{
    DelayLine delay;
    delay.prepare (48000.0, 380.0f);
    delay.setParameters (380.0f, 0.0f);

    // 380 ms at 48 kHz is 18240 samples, so 20000 covers the echo and the start of its filter
    // tail. Feedback is 0, so no second repeat is expected.
    const size_t n = 20000;
    std::vector<float> wet (n), dry (n);
    for (size_t i = 0; i < n; ++i)
        wet[i] = delay.process (i == 0 ? 1.0f : 0.0f, 1.0f);

    // A second line gets the same impulse at wet level 0. Its output must equal the input exactly,
    // which shows that the wet level scales just the echo and never the dry signal.
    DelayLine silent;
    silent.prepare (48000.0, 380.0f);
    for (size_t i = 0; i < n; ++i)
        dry[i] = silent.process (i == 0 ? 1.0f : 0.0f, 0.0f);

    // The reference is the impulse moved to sample 18240 and then filtered. A delay that is one
    // sample off, or a differing coefficient, breaks the 1e-6 comparison below.
    std::vector<double> delayed (n, 0.0);
    delayed[18240] = 1.0;
    const auto reference = bandPassed (delayed, 48000.0);

    EXPECT_EQ (wet[0], 1.0f);
    EXPECT_EQ (dry[0], 1.0f);
    for (size_t i = 1; i < n; ++i)
    {
        ASSERT_NEAR (wet[i], reference[i], 1e-6) << i;
        ASSERT_EQ (dry[i], 0.0f) << i;
    }

    // The search skips sample 0 because the dry impulse of 1.0 is larger than the echo's peak of
    // about 0.336. The 0.02 tolerance below covers the 0.006 that the 140 Hz low-pass takes off
    // 0.3422.
    const auto peak = std::max_element (wet.begin() + 1, wet.end());
    EXPECT_EQ (peak - wet.begin(), 18240);
    EXPECT_NEAR (*peak, 1.0 - std::exp (-twoPi * 3200.0 / 48000.0), 0.02);
}

TEST (DelayLine, RepeatsOnAFullScaleSquareStayBounded)
{
    DelayLine delay;
    delay.prepare (44100.0, 40.0f);
    // 40 ms is 1764 samples and the square's period is 440, so each repeat comes back just 4
    // samples out of step with the input (1764 = 4 * 440 + 4). The echoes pile up nearly in phase,
    // which is a hard case for a feedback of 0.9.
    delay.setParameters (40.0f, 90.0f);

    float peakEarly = 0.0f, peakLate = 0.0f;
    const int seconds = 20;
    for (int i = 0; i < seconds * 44100; ++i)
    {
        const float x = (i / 220) % 2 == 0 ? 1.0f : -1.0f;
        const float y = delay.process (x, 1.0f);
        ASSERT_TRUE (std::isfinite (y)) << i;
        (i < 2 * 44100 ? peakEarly : peakLate) = std::max (i < 2 * 44100 ? peakEarly : peakLate, std::abs (y));
    }

    // The line records the dry sample plus a saturated echo, so it never holds more than 2 and its band-passed echo stays near that.
    EXPECT_LT (peakLate, 4.0f);
    // Twenty seconds are 500 trips round the line and the first two seconds are 50, by which time
    // 0.9^50 has fallen to about 0.005. The level has settled by then, so later growth above 1 %
    // means the loop is still building up.
    EXPECT_LE (peakLate, peakEarly * 1.01f);
}

TEST (DelayLine, GlideFollowsItsTimeConstantAndLandsOnTheTarget)
{
    for (const auto [rate, from, to] : { std::tuple { 44100.0, 40.0f, 1200.0f }, std::tuple { 96000.0, 40.0f, 1200.0f },
                                         std::tuple { 48000.0, 1200.0f, 40.0f } })
    {
        SCOPED_TRACE (rate);
        DelayLine delay;
        // prepare puts the current position on the starting time, and setParameters then moves
        // just the target. The distance between the two is what the glide has to cover, upwards in
        // two cases and downwards in the third.
        delay.prepare (rate, from);
        delay.setParameters (to, 30.0f);
        const double start = delay.getCurrent();
        const double target = delay.getTarget();

        const int tau = (int) std::lround (0.08 * rate);
        for (int i = 0; i < tau; ++i)
            delay.process (0.0f, 1.0f);
        // After one time constant of 80 ms, 1/e of the distance is left. From 1764 to 52920 at
        // 44.1 kHz that is 51156 * 0.368 = 18819, so after 3528 samples the position should be
        // near 34101, give or take 51.
        EXPECT_NEAR (delay.getCurrent(), target + (start - target) * std::exp (-1.0), std::abs (target - start) * 0.001);

        // Long after the glide it sits exactly on the target, not a few samples short.
        for (int i = 0; i < 60 * tau; ++i)
            delay.process (0.0f, 1.0f);
        // The comparison is exact on purpose. A plain exponential approach can stall just short of
        // its target once the remaining step is too small to change the stored value.
        EXPECT_EQ (delay.getCurrent(), target);
    }
}

TEST (DelayLine, RateChangeRecomputesTheTimeForTheNewRate)
{
    DelayLine delay;
    delay.prepare (96000.0, 1200.0f);
    delay.setParameters (1200.0f, 90.0f);
    EXPECT_EQ (delay.getTarget(), 115200.0f);
    for (int i = 0; i < 1000; ++i)
        delay.process (0.5f, 1.0f);

    // The old position of 115200 samples lies outside the new line of 70568. prepare therefore has
    // to replace the current position along with the target, because gliding down from the old one
    // would read beyond the buffer.
    delay.prepare (44100.0, 1200.0f);
    EXPECT_EQ (delay.getTarget(), 52920.0f);
    EXPECT_EQ (delay.getCurrent(), 52920.0);

    float last = 0.0f;
    // 60000 samples are enough for the impulse to be read back at 52920, so the check runs past
    // the point where the longest delay returns its first recorded sample.
    for (int i = 0; i < 60000; ++i)
        last = delay.process (i == 0 ? 1.0f : 0.0f, 1.0f);
    EXPECT_TRUE (std::isfinite (last));
}

TEST (DelayLine, KeepsRecordingWhileItsWetLevelIsZero)
{
    DelayLine delay;
    delay.prepare (48000.0, 100.0f);
    delay.setParameters (100.0f, 0.0f);

    float echo = 0.0f;
    for (int i = 0; i < 6000; ++i)
    {
        const float x = i == 0 ? 1.0f : 0.0f;
        // 100 ms is 4800 samples. The wet level rises at 4000, after the impulse was recorded but
        // before its echo is due, so an echo is heard only if the line went on recording at level
        // 0.
        const float y = delay.process (x, i < 4000 ? 0.0f : 1.0f);
        if (i < 4000)
            ASSERT_EQ (y, x);
        else
            echo = std::max (echo, std::abs (y));
    }
    // The expected peak is the band-pass's first output, about 0.336. The limit of 0.25 leaves
    // room for small changes to the filter but not for a missing echo.
    EXPECT_GT (echo, 0.25f);
}

//==============================================================================
TEST (TailReverb, SizesAndGainsAt48kHz)
{
    TailReverb reverb;
    reverb.prepare (48000.0);

    const size_t allpasses[] = { 230, 174, 608, 450 };
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ (reverb.getAllpassSize (s), allpasses[s]) << s;
    EXPECT_EQ (reverb.getPredelaySize(), 577u);

    const float factors[] = { 0.0297f, 0.0371f, 0.0411f, 0.0437f, 0.0533f, 0.0599f, 0.0673f, 0.0731f };
    for (int k = 0; k < 8; ++k)
    {
        const auto& line = reverb.getLine (k);
        EXPECT_FLOAT_EQ (line.length, 48000.0f * factors[k]) << k;
        EXPECT_EQ (line.buffer.size(), (size_t) line.length + 64) << k;
        EXPECT_FLOAT_EQ (line.phase, (float) k / 8.0f);
        EXPECT_NEAR (line.gain, std::pow (10.0, -3.0 * line.length / (48000.0 * 2.0)), 1e-6) << k;
    }
    EXPECT_EQ (reverb.getLine (0).buffer.size(), 1489u);
    EXPECT_NEAR (reverb.getLine (0).gain, 0.9025, 1e-4);
    EXPECT_FLOAT_EQ (reverb.getModDepth(), 16.8f);
    EXPECT_NEAR (reverb.getOutGain(), 0.3464, 1e-4);

    // Decay is held within 0.2 to 12 s. The output gain must follow the clamped value: 20 s gives
    // 0.6 / sqrt(13) = 0.166. A longer decay stores more energy in the lines, so the output is
    // turned down.
    const std::pair<float, float> decays[] = { { 0.3f, 0.3f }, { 0.1f, 0.2f }, { 20.0f, 12.0f }, { 8.0f, 8.0f } };
    for (const auto [asked, used] : decays)
    {
        reverb.setDecay (asked);
        EXPECT_FLOAT_EQ (reverb.getDecay(), used);
        EXPECT_FLOAT_EQ (reverb.getOutGain(), 0.6f / std::sqrt (used + 1.0f));
    }
}

TEST (TailReverb, LineBuffersCoverTheModulationAtEveryRate)
{
    for (const double rate : { 22050.0, 44100.0, 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        TailReverb reverb;
        reverb.prepare (rate);
        for (int k = 0; k < 8; ++k)
        {
            const auto& line = reverb.getLine (k);
            // The longest modulated read plus the interpolation's second tap stays inside the buffer.
            EXPECT_GE ((double) line.buffer.size(), line.length + reverb.getModDepth() + 2.0) << rate << " line " << k;
            // At 48 kHz the buffer is exactly 64 samples longer than the line, which covers a
            // depth of 16.8. Here 64 is a lower bound, because a depth growing with the rate would
            // be 134.4 samples at 384 kHz and need more room.
            EXPECT_GE (line.buffer.size(), (size_t) line.length + 64);
        }
    }
}

TEST (TailReverb, FirstOutputSampleFollowsPredelayHighPassDiffusersAndLineZero)
{
    TailReverb reverb;
    reverb.prepare (48000.0);

    std::vector<float> left (3000), right (3000);
    for (size_t n = 0; n < left.size(); ++n)
        reverb.process (n == 0 ? 1.0f : 0.0f, left[n], right[n]);

    const auto first = (size_t) (std::find_if (left.begin(), left.end(), [] (float v) { return v != 0.0f; }) - left.begin());
    ASSERT_EQ (first, 2018u);

    // The impulse leaves the pre-delay at 577, loses the high-pass's share, is scaled by (-0.6)^4
    // through the diffusers and lands in every line at 577. Line 0 reads it at 2018 (its modulation has shortened it by almost a sample by then), interpolated.
    const double hp = 1.0 - std::exp (-twoPi * 160.0 / 48000.0);
    const double damp = 1.0 - std::exp (-twoPi * 5200.0 / 48000.0);
    const double phase = (double) (first + 1) * (0.31 / 48000.0);
    const double delay = 0.0297 * 48000.0 + 16.8 * (4.0 * std::abs (phase - 0.5) - 1.0);
    // The delay comes to 1441.52 samples, so sample 2018 reads at position 576.48, between an
    // empty 576 and the impulse at 577. Linear interpolation gives the impulse a weight of 0.476,
    // and the product below comes to about 0.0093.
    const double fraction = (double) first - delay - 576.0;
    const double expected = fraction * 0.1296 * (1.0 - hp) * damp * reverb.getLine (0).gain * reverb.getOutGain();
    EXPECT_NEAR (left[first], expected, std::abs (expected) * 1e-3);

    // Line 1 carries the right side and is longer: the right output starts later.
    const auto firstRight = std::find_if (right.begin(), right.end(), [] (float v) { return v != 0.0f; }) - right.begin();
    EXPECT_GT (firstRight, 2018 + 300);
}

/** Energy decay rate of the reverb tail in dB per second, measured after a noise burst. */
double decayRateDbPerSecond (float decay, double rate)
{
    TailReverb reverb;
    reverb.prepare (rate);
    reverb.setDecay (decay);

    const auto burst = amptest::noise ((size_t) (0.05 * rate), 17);
    const auto window = (size_t) (0.02 * rate);
    const auto total = (size_t) ((0.3 + 0.6 * decay) * rate);
    std::vector<double> energyDb;
    double energy = 0.0;

    for (size_t n = 0; n < total; ++n)
    {
        float l, r;
        reverb.process (n < burst.size() ? burst[n] : 0.0f, l, r);
        energy += (double) l * l + (double) r * r;
        if ((n + 1) % window == 0)
        {
            // Each entry is the energy of one 20 ms window in dB. The added 1e-30 keeps the
            // logarithm finite when a window is entirely silent.
            energyDb.push_back (10.0 * std::log10 (energy + 1e-30));
            energy = 0.0;
        }
    }

    // A straight-line fit over the tail from 0.3 s on.
    const auto skip = (size_t) (0.3 / 0.02);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (size_t i = skip; i < energyDb.size(); ++i)
    {
        const double x = (double) i * 0.02;
        sx += x, sy += energyDb[i], sxx += x * x, sxy += x * energyDb[i], count += 1;
    }
    // This is the least-squares slope, in dB per second because x is in seconds. It needs at least
    // two windows after the skipped 0.3 s, otherwise the denominator is zero. The run length of
    // 0.3 + 0.6 * decay seconds provides them: a decay of 0.5 s leaves about 15.
    return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

TEST (TailReverb, EnergyDecaysAtTheRateTheDecayTimeAsks)
{
    for (const float decay : { 0.5f, 2.0f, 6.0f })
    {
        const double slope = decayRateDbPerSecond (decay, 48000.0);
        // -60 dB over the decay time; the damping takes the highs down somewhat faster.
        EXPECT_LT (slope, -60.0 / decay * 0.9) << decay;
        // For a decay of 2 s the ideal slope is -30 dB per second, and the accepted range is -37.5
        // to -27. It reaches further on the steep side to allow for the damping.
        EXPECT_GT (slope, -60.0 / decay * 1.25) << decay;
    }
}

TEST (TailReverb, MonoInputGivesDifferentSidesAndSilenceDecaysToSilence)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        TailReverb reverb;
        reverb.prepare (rate);
        reverb.setDecay (0.3f);

        const auto burst = amptest::noise ((size_t) (0.1 * rate), 3);
        double difference = 0.0, level = 0.0;
        float tail = 0.0f;
        for (size_t n = 0; n < (size_t) (4.0 * rate); ++n)
        {
            float l, r;
            reverb.process (n < burst.size() ? burst[n] : 0.0f, l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
            if (n < (size_t) (0.5 * rate))
            {
                difference += std::abs (l - r);
                level += std::abs (l) + std::abs (r);
            }
            if (n > (size_t) (3.5 * rate))
                tail = std::max ({ tail, std::abs (l), std::abs (r) });
        }
        // Identical sides would make the difference 0, and it can never exceed the summed levels,
        // so the ratio lies between 0 and 1. One half demands clearly different sides, not just a
        // slight offset.
        EXPECT_GT (difference, 0.5 * level);
        EXPECT_LT (tail, 1e-6f);
    }
}
//==============================================================================
TEST (DelayAndReverb, BlocksGiveTheSamplesOfOneSampleAtATime)
{
    // Blocks keep the state in locals and write it back at the end; every block length, across the
    // wrap of each buffer and through a glide, must hand over exactly what single samples do.
    for (const double rate : { 44100.0, 192000.0 })
    {
        for (const int block : { 7, 128, 1000 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << block);
            DelayLine delays[2];
            TailReverb reverbs[2];
            for (int k = 0; k < 2; ++k)
            {
                delays[k].prepare (rate, 40.0f);
                delays[k].setParameters (40.0f, 90.0f);
                reverbs[k].prepare (rate);
                reverbs[k].setDecay (1.5f);
            }

            // Past the end of the longest reverb buffer, and of the delay line at the lower rate.
            const auto total = (size_t) (1.7 * 44100.0);
            const auto input = noise (total, 4);
            std::vector<float> wet (total);
            // The wet level steps through 0, 0.4 and 0.8 every 5000 samples, so the comparison
            // covers silence, two levels and the jumps between them, some of which fall inside a
            // block.
            for (size_t i = 0; i < total; ++i)
                wet[i] = (float) ((i / 5000) % 3) * 0.4f;

            std::vector<float> echoed (total), left (total), right (total);
            for (size_t start = 0; start < total; start += (size_t) block)
            {
                const int n = (int) std::min ((size_t) block, total - start);
                // The window is one block wide, so exactly one block start falls in it. With
                // blocks of 1000, total / 3 is 24990 and the change happens at sample 25000. The
                // single-sample loop tests the same condition to switch at the same sample.
                if (start >= total / 3 && start < total / 3 + (size_t) block)
                    delays[0].setParameters (700.0f, 60.0f); // a glide from here on
                delays[0].process (input.data() + start, wet.data() + start, echoed.data() + start, n);
                reverbs[0].process (echoed.data() + start, left.data() + start, right.data() + start, n);
            }

            for (size_t i = 0; i < total; ++i)
            {
                if (i % (size_t) block == 0 && i >= total / 3 && i < total / 3 + (size_t) block)
                    delays[1].setParameters (700.0f, 60.0f);
                const float d = delays[1].process (input[i], wet[i]);
                float l, r;
                reverbs[1].process (d, l, r);
                // Equality is exact, not approximate. Both paths must do the same float operations
                // in the same order, so rearranging the arithmetic in one of them fails here even
                // if the result sounds the same.
                ASSERT_EQ (echoed[i], d) << "sample " << i;
                ASSERT_EQ (left[i], l) << "sample " << i;
                ASSERT_EQ (right[i], r) << "sample " << i;
            }
            EXPECT_EQ (delays[0].getCurrent(), delays[1].getCurrent());
        }
    }
}

//==============================================================================
TEST (DelayAndReverbInProcessor, RateChangeFrom96To44100AtTheLongestTimeStaysInsideTheLine)
{
    Rig rig;
    rig.set ("delayOn", 1.0f);
    rig.set ("delayTime", 1200.0f);
    rig.set ("delayFeedback", 90.0f);
    rig.set ("reverbOn", 1.0f);
    rig.prepare (96000.0, 512);
    rig.run (noise (96000, 1), 512);

    rig.prepare (44100.0, 512);
    auto input = std::vector<float> (80000, 0.0f);
    input[0] = 1.0f;
    const auto out = rig.run (input, 512);
    for (const float v : out)
        ASSERT_TRUE (std::isfinite (v));

    // The echo arrives 1200 ms later at the new rate, behind the capture stage's latency.
    const int latency = rig.processor.getLatencySamples();
    // The search starts well after the dry impulse, and the second repeat at 105840 lies beyond
    // the 80000 samples. The largest value left is the first echo, provided the noise from the 96
    // kHz run did not survive the second prepare.
    const auto echo = std::max_element (out.begin() + 40000, out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_NEAR ((double) (echo - out.begin()), 52920.0 + latency, 8.0);
}

TEST (DelayAndReverbInProcessor, SwitchedOffTheyKeepRunningAndFadeInWhenSwitchedOn)
{
    Rig rig;
    rig.set ("delayTime", 100.0f);
    rig.set ("delayFeedback", 0.0f);
    rig.set ("delayMix", 100.0f);
    rig.set ("reverbMix", 100.0f);
    rig.prepare (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    std::vector<float> left, right;
    for (int block = 0; block < 40; ++block)
    {
        buffer.clear();
        if (block == 0)
            buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
        // Block 2 starts at sample 512. The impulse went in while both effects were off, so the
        // echo found near 4800 proves that the delay was being fed before it was switched on.
        if (block == 2)
        {
            // Well before the echo (4800 samples) and the first reverb output.
            rig.set ("delayOn", 1.0f);
            rig.set ("reverbOn", 1.0f);
        }
        rig.process (buffer);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 256);
    }

    EXPECT_EQ (left[0], 1.0f);
    const auto echo = std::max_element (left.begin() + 4000, left.begin() + 5200) - left.begin();
    EXPECT_NEAR ((double) echo, 4800.0, 2.0);
    EXPECT_GT (left[(size_t) echo], 0.25f);

    // The reverb turns the mono impulse into two different sides.
    double difference = 0.0;
    for (size_t n = 5200; n < left.size(); ++n)
        difference += std::abs (left[n] - right[n]);
    EXPECT_GT (difference, 0.01);
}
} // namespace
