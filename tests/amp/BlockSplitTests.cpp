// The whole chain with every stage on (pedal and amp captures, gate, cabinet, delay, reverb) gives
// the same bits whether the host sends the signal in one block or in random splits and whatever
// block size the host prepares it for, after a reset the same output as a freshly prepared
// instance, and with settings made after prepare or reset the same output as with settings made
// before.

#include <random>

#include "AmpTestSupport.h"
#include "support/AllocationCounter.h"

using namespace amptest;

namespace
{
std::vector<float> runInBlocks (Rig& rig, const std::vector<float>& in, const std::vector<int>& blocks)
{
    std::vector<float> out;
    size_t start = 0;
    for (size_t b = 0; start < in.size(); ++b)
    {
        const int n = (int) std::min ((size_t) blocks[b % blocks.size()], in.size() - start);
        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in.data() + start, n);
        rig.process (buffer);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (0, i)) << "finite";
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        start += (size_t) n;
    }
    return out;
}
} // namespace

/** Captures, a cabinet and a phrase for a chain with every stage on. */
struct FullChain
{
    FullChain()
    {
        std::vector<float> taps (120);
        for (size_t i = 0; i < taps.size(); ++i)
            taps[i] = 0.6f * std::pow (0.97f, (float) i) * (i % 3 == 0 ? 1.0f : -0.4f);
        pedal = writeGainCapture (folder / "pedal.nam", 1.5f);
        testing_support::writeText (folder / "amp.nam", linearDocument (taps).dump());
        amp = juce::File ((folder / "amp.nam").string());
        auto response = noise (3000, 11, 0.3f);
        for (size_t i = 0; i < response.size(); ++i)
            response[i] *= std::exp (-0.003f * (float) i);
        testing_support::writeBytes (folder / "cab.wav", testing_support::wavBytes ({ response }, 48000, 24, false));
        cab = juce::File ((folder / "cab.wav").string());

        // A phrase with loud passages, quiet ones (the gate works) and silence (the tails ring).
        in = noise (30000, 7, 0.4f);
        for (size_t i = 9000; i < 14000; ++i)
            in[i] *= 0.0005f;
        std::fill (in.begin() + 20000, in.end(), 0.0f);
    }

    /** Sets every stage on, then prepares the rig offline at `rate` for blocks of `block` and loads
        the files. */
    void setUp (Rig& rig, double rate, int block = 512) const
    {
        set (rig);
        rig.prepare (rate, block, 2, true);
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::pedal, pedal));
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, amp));
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::cab, cab));
    }

    /** Every stage on. */
    static void set (Rig& rig)
    {
        const std::pair<const char*, float> settings[] = {
            { "gate", -50.0f },
            { "boost", 4.0f },
            { "delayOn", 1.0f },
            { "delayTime", 120.0f },
            { "delayMix", 40.0f },
            { "reverbOn", 1.0f },
            { "reverbMix", 35.0f },
            { "input", 2.0f },
        };
        for (const auto& [id, value] : settings)
            rig.set (id, value);
    }

    std::vector<float> render (double rate, const std::vector<int>& blocks, int prepared = 512) const
    {
        Rig rig;
        setUp (rig, rate, prepared);
        return runInBlocks (rig, in, blocks);
    }

    testing_support::TempFolder folder;
    juce::File pedal, amp, cab;
    std::vector<float> in;
};

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

TEST (BlockSplit, EveryStageOnGivesTheSameOutputForAnySplit)
{
    const FullChain chain;
    const auto& in = chain.in;
    const auto render = [&] (double rate, const std::vector<int>& blocks) { return chain.render (rate, blocks); };

    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto whole = render (rate, { (int) in.size() });

        double energy = 0.0;
        for (float s : whole)
            energy += (double) s * s;
        ASSERT_GT (energy / (double) whole.size(), 1e-5) << "the chain plays";

        std::mt19937 random (1234);
        for (int trial = 0; trial < 3; ++trial)
        {
            std::uniform_int_distribution<int> size (1, 1100); // beyond the prepared block too
            std::vector<int> blocks (200);
            for (auto& b : blocks)
                b = size (random);

            const auto split = render (rate, blocks);
            ASSERT_EQ (split.size(), whole.size());
            EXPECT_TRUE (split == whole) << "trial " << trial << ", largest difference " << largestDifference (split, whole);
        }
    }
}

// The host's block size reaches the captures' prewarm (an LSTM's state after silence need not
// settle to the last bit) and the cabinet's partitioned engine (a 3000-tap response): neither may
// change a bit of the output.
TEST (BlockSplit, EveryPreparedBlockSizeGivesTheSameBits)
{
    FullChain chain;
    // An LSTM pedal whose state does not settle to the last bit on silence (one layer of 40 units:
    // gate weights and biases, initial states, the head and its bias).
    const int hidden = 40;
    const auto weights = testing_support::randomWeights ((size_t) (4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1), 2, 0.5f);
    testing_support::writeText (chain.folder / "lstm.nam",
                                testing_support::modelDocument ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", hidden } }, weights).dump());
    chain.pedal = juce::File ((chain.folder / "lstm.nam").string());

    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto expected = chain.render (rate, { 64 }, 64);
        for (int block : { 333, 512, 4096 })
            EXPECT_TRUE (chain.render (rate, { block }, block) == expected) << "prepared for and run in blocks of " << block;
    }
}

TEST (BlockSplit, ResetForgetsEveryStageWithoutAllocating)
{
    const FullChain chain;

    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto fresh = chain.render (rate, { 512 });

        Rig rig;
        chain.setUp (rig, rate);
        runInBlocks (rig, chain.in, { 512 }); // every stage now holds the phrase's history
        {
            testing_support::AllocationCounter counter;
            rig.processor.reset();
            if (testing_support::allocationCountingAvailable())
            {
                EXPECT_EQ (counter.allocations(), 0u);
                EXPECT_EQ (counter.frees(), 0u);
            }
        }
        const auto afterReset = runInBlocks (rig, chain.in, { 512 });

        // The phrase ends in silence, so only the delay, reverb, cabinet, gate and converters still
        // hold anything (the captures' histories are zeros by then).
        EXPECT_LT (largestDifference (fresh, afterReset), 1e-5f);
    }
}

TEST (BlockSplit, SettingsMadeAfterPrepareOrResetLandWithoutAGlide)
{
    // A host may set parameters or restore a state between preparing the plug-in and its first
    // block (an LV2 host prepares it as it creates it): the boost, the wet levels and the delay
    // time start there, as if they had been set before.
    const FullChain chain;
    const auto before = chain.render (48000.0, { 512 });

    for (const bool reset : { false, true })
    {
        SCOPED_TRACE (reset ? "set, then reset" : "set after prepare");
        Rig rig;
        rig.prepare (48000.0, 512, 2, true);
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::pedal, chain.pedal));
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, chain.amp));
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::cab, chain.cab));
        if (reset)
            runInBlocks (rig, chain.in, { 512 }); // with the defaults; the reset forgets it
        FullChain::set (rig);
        if (reset)
            rig.processor.reset();

        const auto after = runInBlocks (rig, chain.in, { 512 });
        EXPECT_LT (largestDifference (after, before), 1e-5f);
    }
}
