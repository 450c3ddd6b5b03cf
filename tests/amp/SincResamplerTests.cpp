// The rate converter and the 48 kHz model-rate path: the coefficient table, the converter's timing,
// the sizes and latency per host rate, signal fidelity over random block sizes, and the latency the
// processor reports and actually has.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>

#include "AmpTestSupport.h"
#include "amp/dsp/ModelRatePath.h"
#include "amp/dsp/SincResampler.h"
#include "support/AllocationCounter.h"
#include "support/Isas.h"

using namespace amptest;
using testing_support::supportedIsas;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The converter against its defining formula, evaluated directly: for every output, the two table
// rows around its fractional position blended linearly, the position advanced by the ratio in
// double precision. Common rate pairs (each with its own output phases) and one that is not a
// fraction of whole rates, over blocks of varying size.
TEST (SincResampler, OutputFollowsTheBlendedTableExactly)
{
    for (auto [inRate, outRate] : { std::pair { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 48000.0 }, { 48000.0, 96000.0 }, { 48000.0, 88200.0 }, { 44100.5, 48000.0 } })
    {
        SCOPED_TRACE (std::to_string (inRate) + " -> " + std::to_string (outRate));
        SincResampler resampler;
        resampler.prepare (inRate, outRate, 512);
        EXPECT_EQ (resampler.getNumOutputPhases() > 0, inRate != 44100.5);

        std::mt19937 random (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::uniform_int_distribution<int> sizes (1, 512);
        std::vector<float> input, output, block (2048);
        while (input.size() < 20000)
        {
            const int n = sizes (random);
            std::vector<float> chunk ((size_t) n);
            for (auto& x : chunk)
                x = dist (random);
            input.insert (input.end(), chunk.begin(), chunk.end());
            const int made = resampler.process (chunk.data(), n, block.data());
            output.insert (output.end(), block.begin(), block.begin() + made);
        }

        std::vector<float> history (31, 0.0f);
        history.insert (history.end(), input.begin(), input.end());
        double position = 31.0;
        const double ratio = inRate / outRate;
        size_t k = 0;
        for (auto i = (int64_t) position; i + 32 < (int64_t) history.size(); i = (int64_t) position, ++k)
        {
            const double d = (position - (double) i) * SincResampler::numPhases;
            const int r = std::min ((int) d, SincResampler::numPhases - 1);
            const double t = d - r;
            double a = 0.0, b = 0.0;
            for (int j = 0; j < SincResampler::numTaps; ++j)
            {
                a += (double) resampler.getRow (r)[j] * history[(size_t) (i - 31 + j)];
                b += (double) resampler.getRow (r + 1)[j] * history[(size_t) (i - 31 + j)];
            }
            ASSERT_LT (k, output.size());
            ASSERT_NEAR (output[k], a + (b - a) * t, 1e-6) << "output " << k;
            position += ratio;
        }
        EXPECT_EQ (k, output.size());
    }
}

/** `input` through `resampler` in random block sizes from 1 to maxBlock. */
std::vector<float> resampleInBlocks (SincResampler& resampler, const std::vector<float>& input, int maxBlock,
                                     uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> sizes (1, maxBlock);
    std::vector<float> output, block ((size_t) maxBlock * 8 + 64);
    for (size_t at = 0; at < input.size();)
    {
        const int n = (int) std::min ((size_t) sizes (random), input.size() - at);
        const int made = resampler.process (input.data() + at, n, block.data());
        output.insert (output.end(), block.begin(), block.begin() + made);
        at += (size_t) n;
    }
    return output;
}

// Rate pairs whose ratio is a fraction with few steps: whole up- and down-ratios of two, three and
// four (each with a loop of its own), equal rates, and a common fraction. Each output is its
// phase's filter (the two table rows around it blended once, in single precision) times the input,
// the phases in order; blocks from 1 sample to eight times the size given to prepare, so the
// history is both moved back and grown.
TEST (SincResampler, EveryOutputIsItsPhaseFilterTimesTheInput)
{
    for (auto [inRate, outRate] : {
             std::pair { 48000.0, 96000.0 },
             { 48000.0, 144000.0 },
             { 48000.0, 192000.0 },
             { 96000.0, 48000.0 },
             { 144000.0, 48000.0 },
             { 192000.0, 48000.0 },
             { 48000.0, 48000.0 },
             { 44100.0, 48000.0 },
         })
        for (auto isa : supportedIsas())
        {
            SCOPED_TRACE (std::to_string (inRate) + " -> " + std::to_string (outRate) + ", " + cpu::name (isa));
            SincResampler resampler;
            resampler.prepare (inRate, outRate, 64, isa);
            const int phases = resampler.getNumOutputPhases();
            ASSERT_GT (phases, 0);
            const auto step = (int) std::lround (inRate / outRate * phases);

            const auto input = amptest::noise (30000, 11, 1.0f);
            const auto output = resampleInBlocks (resampler, input, 512, 3);

            std::vector<float> history (31, 0.0f);
            history.insert (history.end(), input.begin(), input.end());
            size_t k = 0;
            int phase = 0;
            for (int64_t i = 31; i + 32 < (int64_t) history.size(); ++k)
            {
                const double d = (double) phase / phases * SincResampler::numPhases;
                const int r = std::min ((int) d, SincResampler::numPhases - 1);
                const auto t = (float) (d - r);
                double y = 0.0;
                for (int j = 0; j < SincResampler::numTaps; ++j)
                {
                    const float a = resampler.getRow (r)[j], b = resampler.getRow (r + 1)[j];
                    y += (double) (a + (b - a) * t) * history[(size_t) (i - 31 + j)];
                }
                ASSERT_LT (k, output.size());
                ASSERT_NEAR (output[k], y, 1e-6) << "output " << k << ", phase " << phase;
                phase += step;
                i += phase / phases;
                phase %= phases;
            }
            EXPECT_EQ (k, output.size());
        }
}

// With output phases the same input gives the same output, to the bit, in one call, in single
// samples and in random blocks: an output computed at a block's edge rounds as it does in the middle
// of one. (Without them the position is a double that moves by whole samples between calls, which
// may round its later steps differently.)
TEST (SincResampler, OutputDoesNotDependOnTheBlockSizes)
{
    for (auto [inRate, outRate] : { std::pair { 48000.0, 96000.0 }, { 48000.0, 144000.0 }, { 96000.0, 48000.0 }, { 44100.0, 48000.0 }, { 48000.0, 44100.0 } })
        for (auto isa : supportedIsas())
        {
            SCOPED_TRACE (std::to_string (inRate) + " -> " + std::to_string (outRate) + ", " + cpu::name (isa));
            const auto input = amptest::noise (4000, 17, 1.0f);
            SincResampler resampler;
            resampler.prepare (inRate, outRate, 4000, isa);
            const auto whole = resampleInBlocks (resampler, input, 4000, 0);
            ASSERT_GT (whole.size(), 1000u);

            for (const int maxBlock : { 1, 37, 300 })
            {
                resampler.reset();
                const auto split = resampleInBlocks (resampler, input, maxBlock, (uint32_t) maxBlock);
                ASSERT_EQ (split.size(), whole.size()) << maxBlock;
                for (size_t k = 0; k < whole.size(); ++k)
                    ASSERT_EQ (split[k], whole[k]) << "output " << k << ", blocks up to " << maxBlock;
            }
        }
}

TEST (SincResampler, BlocksWithinThePreparedSizeDoNotAllocate)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();

    for (auto [inRate, outRate] : { std::pair { 48000.0, 96000.0 }, { 96000.0, 48000.0 }, { 44100.0, 48000.0 }, { 44100.5, 48000.0 } })
    {
        SCOPED_TRACE (std::to_string (inRate) + " -> " + std::to_string (outRate));
        SincResampler resampler;
        resampler.prepare (inRate, outRate, 256);
        const auto input = amptest::noise (256, 23, 1.0f);
        std::vector<float> out (600);

        testing_support::AllocationCounter counter;
        for (int call = 0; call < 100; ++call)
            resampler.process (input.data(), 1 + (call * 97) % 256, out.data());
        resampler.reset();
        resampler.process (input.data(), 256, out.data());
        EXPECT_EQ (counter.allocations(), 0u);
    }
}

TEST (SincResampler, TableRowsAreNormalisedAndSymmetric)
{
    EXPECT_NEAR (SincResampler::besselI0 (7.0), 168.59390851028974, 1e-9);

    for (const auto [inRate, outRate] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 44100.0 } })
    {
        SincResampler resampler;
        resampler.prepare (inRate, outRate, 64);

        for (int r = 0; r < SincResampler::numRows; ++r)
        {
            const float* row = resampler.getRow (r);
            double sum = 0.0;
            for (int j = 0; j < SincResampler::numTaps; ++j)
                sum += row[j];
            ASSERT_NEAR (sum, 1.0, 1e-5) << "row " << r;
        }

        // Half-way between two inputs the kernel is symmetric about the gap.
        const float* half = resampler.getRow (256);
        for (int j = 0; j < 32; ++j)
            EXPECT_NEAR (half[j], half[63 - j], 1e-6f) << j;

        // The closing row is row 0 moved by one tap.
        const float* first = resampler.getRow (0);
        const float* last = resampler.getRow (SincResampler::numPhases);
        for (int j = 1; j < SincResampler::numTaps; ++j)
            EXPECT_NEAR (last[j], first[j - 1], 1e-6f) << j;
    }
}

TEST (SincResampler, EqualRatesPlayTheRightHalfOfRowZeroAfterTheLookAhead)
{
    SincResampler resampler;
    resampler.prepare (48000.0, 48000.0, 64);

    std::vector<float> in (32, 0.0f), out (128, 0.0f);
    in[0] = 1.0f;

    // An output needs the input up to 32 samples past its position.
    EXPECT_EQ (resampler.process (in.data(), 32, out.data()), 0);

    const float zero = 0.0f;
    std::vector<float> emitted;
    for (int i = 0; i < 40; ++i)
    {
        const int n = resampler.process (&zero, 1, out.data());
        ASSERT_EQ (n, 1);
        emitted.push_back (out[0]);
    }

    const float* row0 = resampler.getRow (0);
    for (int k = 0; k < 32; ++k)
        EXPECT_FLOAT_EQ (emitted[(size_t) k], row0[31 - k]) << k;
    for (int k = 32; k < 40; ++k)
        EXPECT_EQ (emitted[(size_t) k], 0.0f) << k;
}

TEST (SincResampler, ConstantInputSettlesToTheSameConstant)
{
    for (const auto [inRate, outRate] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 44100.0 },
                                          std::pair { 192000.0, 48000.0 }, std::pair { 48000.0, 96000.0 } })
    {
        SCOPED_TRACE (std::to_string (inRate) + " -> " + std::to_string (outRate));
        SincResampler resampler;
        resampler.prepare (inRate, outRate, 256);

        const std::vector<float> in (256, 0.75f);
        std::vector<float> out (1200);
        int total = 0;
        for (int block = 0; block < 8; ++block)
        {
            const int n = resampler.process (in.data(), 256, out.data());
            total += n;
            if (block >= 2)
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (out[(size_t) i], 0.75f, 2e-6f);
        }

        // Every input sample but the held-back look-ahead has been turned into output.
        EXPECT_NEAR (total, (8 * 256 - 32) * outRate / inRate, 2.0);
    }
}

//==============================================================================
struct RateRow
{
    double rate;
    int latency;
};

const RateRow rateRows[] = {
    { 44100.0, 66 },
    { 48000.0, 0 },
    { 88200.0, 95 },
    { 96000.0, 100 },
    { 192000.0, 164 },
    { 47999.6, 0 },
    { 48000.49, 0 },
    { 47999.5, 68 },
    { 48000.5, 69 },
    { 32000.0, 58 },
};

TEST (ModelRatePath, LatencyAndSizesPerHostRate)
{
    for (const auto& row : rateRows)
    {
        SCOPED_TRACE (row.rate);
        ModelRatePath path;
        EXPECT_EQ (path.prepare (row.rate, 512), row.latency);
        EXPECT_EQ (path.getLatency(), row.latency);
        EXPECT_EQ (ModelRatePath::latencyFor (row.rate), row.latency);
        EXPECT_EQ (path.isResampling(), row.latency != 0);

        if (row.latency == 0)
            EXPECT_EQ (path.getModelBlock(), 512);
        else
            EXPECT_EQ (path.getFifoLevel(), (size_t) row.latency);
    }

    ModelRatePath path;
    path.prepare (44100.0, 512);
    EXPECT_EQ (path.getModelBlock(), 561);
    EXPECT_EQ (path.getDownBufferSize(), 519u);
}

/** Runs `input` through a path at `rate` in random chunk sizes with an identity capture stage. */
std::vector<float> runThroughPath (ModelRatePath& path, const std::vector<float>& input, int maxChunk,
                                   uint32_t seed, int& largestModelChunk)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> chunkSize (1, maxChunk);
    std::vector<float> out (input);
    largestModelChunk = 0;

    for (size_t start = 0; start < out.size();)
    {
        const int m = (int) std::min ((size_t) chunkSize (random), out.size() - start);
        path.process (out.data() + start, m, [&] (float*, int k) { largestModelChunk = std::max (largestModelChunk, k); });
        start += (size_t) m;
    }

    return out;
}

TEST (ModelRatePath, SineComesBackDelayedByTheLatencyWithRandomBlockSizes)
{
    for (const double rate : { 44100.0, 88200.0, 96000.0, 192000.0, 32000.0, 47999.5 })
    {
        for (const double hz : { 1000.0, 6000.0 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz host, " + std::to_string (hz) + " Hz sine");
            ModelRatePath path;
            const int latency = path.prepare (rate, 256);

            std::vector<float> input ((size_t) rate / 2);
            for (size_t n = 0; n < input.size(); ++n)
                input[n] = (float) (0.5 * std::sin (2.0 * pi * hz * (double) n / rate));

            int largestModelChunk = 0;
            // Chunks up to twice the prepared size: the path splits what the host oversends.
            const auto out = runThroughPath (path, input, 512, (uint32_t) rate, largestModelChunk);
            EXPECT_LE (largestModelChunk, path.getModelBlock());

            for (int n = 0; n < latency; ++n)
                ASSERT_EQ (out[(size_t) n], 0.0f) << n;

            // Past the converters' start-up ringing every sample is the input, delayed, with no gap.
            float worst = 0.0f;
            for (size_t n = (size_t) latency + 200; n < out.size(); ++n)
                worst = std::max (worst, std::abs (out[n] - input[n - (size_t) latency]));
            EXPECT_LT (worst, 3e-4f);
        }
    }
}

TEST (ModelRatePath, At48kHzTheCapturesRunOnTheChunkItself)
{
    ModelRatePath path;
    EXPECT_EQ (path.prepare (48000.0, 64), 0);

    std::vector<float> chunk (64, 1.0f);
    int seen = 0;
    path.process (chunk.data(), 64, [&] (float* samples, int k) {
        EXPECT_EQ (samples, chunk.data());
        seen = k;
        for (int i = 0; i < k; ++i)
            samples[i] *= 2.0f;
    });
    EXPECT_EQ (seen, 64);
    EXPECT_EQ (chunk[63], 2.0f);
}

//==============================================================================
TEST (ModelRatePathInProcessor, ReportsTheLatencyPerHostRateAndOnlyWhenItChanges)
{
    struct LatencyListener : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            changes += details.latencyChanged ? 1 : 0;
        }
    };

    Rig rig;
    LatencyListener listener;
    rig.processor.addListener (&listener);

    int expectedChanges = 0;
    int previous = 0;
    for (const auto& row : rateRows)
    {
        SCOPED_TRACE (row.rate);
        rig.prepare (row.rate, 512);
        EXPECT_EQ (rig.processor.getLatencySamples(), row.latency);
        expectedChanges += row.latency != previous ? 1 : 0;
        previous = row.latency;
        EXPECT_EQ (listener.changes, expectedChanges);

        // Preparing again at the same rate (another block size) tells the host nothing new.
        rig.prepare (row.rate, 256);
        EXPECT_EQ (listener.changes, expectedChanges);
    }

    rig.processor.removeListener (&listener);
}

TEST (ModelRatePathInProcessor, ImpulsePeaksExactlyTheReportedLatencyLaterAt44100)
{
    testing_support::TempFolder folder;
    Rig rig;
    ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, writeGainCapture (folder / "half.nam", 0.5f)))
        << rig.processor.lastError;
    rig.set ("levelMatch", 0.0f);
    rig.prepare (44100.0, 128);

    const int latency = rig.processor.getLatencySamples();
    ASSERT_EQ (latency, 66);

    std::vector<float> input (2000, 0.0f);
    input[300] = 1.0f;
    const auto out = rig.run (input, 100);

    for (int n = 0; n < latency; ++n)
        ASSERT_EQ (out[(size_t) n], 0.0f) << n;

    const auto peak = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (peak - out.begin(), 300 + latency);
    // The capture halves the impulse; the two converters band-limit it a little.
    EXPECT_NEAR (*peak, 0.5f * 0.96f * 0.96f, 0.03f);
}

TEST (ModelRatePathInProcessor, ResampledBlocksDoNotAllocate)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();

    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Rig rig;
        rig.set ("delayOn", 1.0f);
        rig.set ("reverbOn", 1.0f);
        rig.prepare (rate, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        const auto noise = amptest::noise (256, 5);
        juce::MidiBuffer midi;

        for (int block = 0; block < 50; ++block)
        {
            const int n = 1 + (block * 37) % 256;
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (noise.data(), n, buffer.getWritePointer (ch));
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);

            testing_support::AllocationCounter counter;
            rig.processor.processBlock (view, midi);
            ASSERT_EQ (counter.allocations(), 0u) << "block " << block;
        }
    }
}
} // namespace
