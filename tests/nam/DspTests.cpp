/*
 * Checks the base DSP and its history-keeping Buffer, partly through two small subclasses. One
 * records each block it is handed and passes it on to the base process, which shows how prewarm
 * splits its length and when a reset triggers it. The other makes Buffer's members public, so a
 * test can run the update and advance steps itself and look at the stored frames between them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "nam/dsp.h"
#include "support/AllocationCounter.h"

namespace
{
// Counts the blocks it is asked to process and the frames they hold.
class CountingDsp : public nam::DSP
{
public:
    CountingDsp (long prewarmSamples, bool throwOnReset = false)
        : DSP (1, 1, 48000.0), prewarmSamples (prewarmSamples), throwOnReset (throwOnReset) {}

    long GetPrewarmSamples() override { return prewarmSamples; }
    void process (float** in, float** out, int n) override
    {
        ++blocks;
        frames += n;
        sizes.push_back (n);
        DSP::process (in, out, n);
    }
    // Throws before the base Reset is reached, which lets a test interrupt ResetAndPrewarm part
    // way.
    void Reset (double rate, int size) override
    {
        if (throwOnReset)
            throw std::runtime_error ("reset failed");
        DSP::Reset (rate, size);
    }

    long prewarmSamples;
    bool throwOnReset;
    int blocks = 0;
    long frames = 0;
    std::vector<int> sizes;
};

class HistoryProbe : public nam::Buffer
{
public:
    explicit HistoryProbe (int rf) : Buffer (1, 1, rf, 48000.0) {}
    using Buffer::_advance_input_buffer_;
    using Buffer::_update_buffers_;
    using Buffer::input_buffer_offset;
    using Buffer::input_buffers;
};
} // namespace

TEST (Dsp, RejectsNonPositiveChannelCounts)
{
    for (auto [in, out] : { std::pair { 0, 1 }, { 1, 0 }, { -1, 2 } })
    {
        try
        {
            nam::DSP dsp (in, out, 48000.0);
            FAIL() << "accepted " << in << " x " << out;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Channel counts must be positive");
        }
    }
}

// Prewarm runs exactly the model's prewarm length, in blocks of the prepared size and a shorter
// last one: a recurrent model's state after prewarm must not depend on the prepared size.
TEST (Dsp, PrewarmRunsExactlyItsLength)
{
    struct Case
    {
        long samples;
        int maxBuffer;
        std::vector<int> sizes;
    };
    // 10000 at 4096 gives two full blocks and 10000 - 8192 = 1808 frames; 128 at 64 divides evenly
    // and gets no empty last block. A negative length runs nothing, and a negative buffer size
    // ends in one-frame blocks.
    const Case cases[] {
        { 0, 0, {} },
        { 100, 0, { 100 } }, // unsized: blocks of 4096
        { 10000, 4096, { 4096, 4096, 1808 } },
        { 200, 64, { 64, 64, 64, 8 } },
        { 128, 64, { 64, 64 } },
        { -5, 64, {} },
        { 3, -7, { 1, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        CountingDsp dsp (c.samples);
        // Zero stands for never setting a size; the size must then read 4096 after prewarm, even
        // in the row with no samples to run.
        if (c.maxBuffer != 0)
            dsp.SetMaxBufferSize (c.maxBuffer);
        dsp.prewarm();
        EXPECT_EQ (dsp.sizes, c.sizes) << c.samples << " at " << c.maxBuffer;
        if (c.maxBuffer == 0)
            EXPECT_EQ (dsp.GetMaxBufferSize(), 4096);
    }
}

TEST (Dsp, ResetAndPrewarmKeepsTheFlag)
{
    CountingDsp dsp (100);
    dsp.SetPrewarmOnReset (false);
    dsp.ResetAndPrewarm (48000.0, 64);
    // 100 samples at 64 make blocks of 64 and 36, run although the flag is off. The plain Reset
    // below adds none.
    EXPECT_EQ (dsp.blocks, 2);
    EXPECT_FALSE (dsp.GetPrewarmOnReset());
    dsp.Reset (48000.0, 64);
    EXPECT_EQ (dsp.blocks, 2);

    CountingDsp failing (100, true);
    failing.SetPrewarmOnReset (false);
    // The caller's setting has to survive the exception path too.
    EXPECT_THROW (failing.ResetAndPrewarm (48000.0, 64), std::runtime_error);
    EXPECT_FALSE (failing.GetPrewarmOnReset());
}

TEST (Dsp, PrewarmDefaultIsPerThreadAndScoped)
{
    {
        nam::ScopedPrewarmOnResetDefault off (false);
        EXPECT_FALSE (CountingDsp (0).GetPrewarmOnReset());
        {
            nam::ScopedPrewarmOnResetDefault on (true);
            EXPECT_TRUE (CountingDsp (0).GetPrewarmOnReset());
        }
        // Leaving the inner scope brings back the enclosing false, not the built-in true.
        EXPECT_FALSE (CountingDsp (0).GetPrewarmOnReset());
        bool otherThread = false;
        // The new thread sees true while this one is still set to false. Joining first makes the
        // plain bool ready to read.
        std::thread ([&] { otherThread = CountingDsp (0).GetPrewarmOnReset(); }).join();
        EXPECT_TRUE (otherThread);
    }
    EXPECT_TRUE (CountingDsp (0).GetPrewarmOnReset());
}

TEST (Dsp, IdentityProcessZeroesExtraOutputs)
{
    nam::DSP dsp (1, 2, -1.0);
    // The outputs start at 9, so a channel that process left untouched would show.
    std::vector<float> in { 1, 2, 3 }, out0 (3, 9.0f), out1 (3, 9.0f);
    float* ins[] = { in.data() };
    float* outs[] = { out0.data(), out1.data() };
    dsp.process (ins, outs, 3);
    EXPECT_EQ (out0, in);
    EXPECT_EQ (out1, (std::vector<float> { 0, 0, 0 }));
}

TEST (Buffer, HistoryGrowsToAPowerOfTwoAndRewinds)
{
    HistoryProbe probe (100);
    ASSERT_EQ (probe.input_buffers[0].size(), 3200u);

    std::vector<float> block (100);
    float* ins[] = { block.data() };
    long written = 0;
    // 60 blocks of 100 frames are 6000, more than the 4096 slots, so the write position has to
    // rewind on the way.
    for (int b = 0; b < 60; ++b)
    {
        for (int i = 0; i < 100; ++i)
            block[(size_t) i] = (float) (written + i);
        probe._update_buffers_ (ins, 100);
        ASSERT_EQ (probe.input_buffers[0].size(), 4096u);
        // The receptive field before the block always holds the previous frames.
        const auto& h = probe.input_buffers[0];
        // Until the advance below, the offset marks the current block's first frame, so slot
        // offset - k holds frame written - k. The first block is skipped, as no frames precede it.
        for (int k = 1; k <= 100 && written - k >= 0 && b > 0; ++k)
            ASSERT_EQ (h[(size_t) (probe.input_buffer_offset - k)], (float) (written - k)) << b;
        probe._advance_input_buffer_ (100);
        written += 100;
    }
}

TEST (Buffer, RefusesAbsurdReceptiveFields)
{
    EXPECT_THROW (HistoryProbe (1 << 30), std::length_error);
    EXPECT_THROW (HistoryProbe (-1), std::invalid_argument);
}

TEST (Dsp, CalibrationLevelsStayFiniteFloats)
{
    nam::DSP dsp (1, 1, 48000.0);
    // 1e300 is far beyond float's range of about 3.4e38; the level is held at the largest finite
    // float with its sign kept, rather than becoming infinite.
    dsp.SetInputLevel (1e300);
    dsp.SetOutputLevel (-1e300);
    EXPECT_TRUE (dsp.HasInputLevel() && dsp.HasOutputLevel());
    EXPECT_EQ (dsp.GetInputLevel(), std::numeric_limits<float>::max());
    EXPECT_EQ (dsp.GetOutputLevel(), -std::numeric_limits<float>::max());
    dsp.SetInputLevel (12.5);
    EXPECT_EQ (dsp.GetInputLevel(), 12.5f);
}
