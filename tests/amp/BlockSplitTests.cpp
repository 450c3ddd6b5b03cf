// The whole chain with every stage on (pedal and amp captures, gate, cabinet, delay, reverb) gives
// the same output whether the host sends the signal in one block or in random splits.

#include <random>

#include "AmpTestSupport.h"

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

TEST (BlockSplit, EveryStageOnGivesTheSameOutputForAnySplit)
{
    testing_support::TempFolder folder;
    std::vector<float> taps (120);
    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = 0.6f * std::pow (0.97f, (float) i) * (i % 3 == 0 ? 1.0f : -0.4f);
    const auto pedal = writeGainCapture (folder / "pedal.nam", 1.5f);
    testing_support::writeText (folder / "amp.nam", linearDocument (taps).dump());
    const juce::File amp ((folder / "amp.nam").string());
    auto response = noise (3000, 11, 0.3f);
    for (size_t i = 0; i < response.size(); ++i)
        response[i] *= std::exp (-0.003f * (float) i);
    testing_support::writeBytes (folder / "cab.wav", testing_support::wavBytes ({ response }, 48000, 24, false));
    const juce::File cab ((folder / "cab.wav").string());

    // A phrase with loud passages, quiet ones (the gate works) and silence (the tails ring).
    auto in = noise (30000, 7, 0.4f);
    for (size_t i = 9000; i < 14000; ++i)
        in[i] *= 0.0005f;
    std::fill (in.begin() + 20000, in.end(), 0.0f);

    const auto render = [&] (double rate, const std::vector<int>& blocks)
    {
        Rig rig;
        rig.prepare (rate, 512, 2, true);
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::pedal, pedal));
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, amp));
        EXPECT_TRUE (rig.processor.loadSlot (KestruneProcessor::cab, cab));
        const std::pair<const char*, float> settings[] = {
            { "gate", -50.0f },  { "boost", 4.0f },      { "delayOn", 1.0f },   { "delayTime", 120.0f },
            { "delayMix", 40.0f }, { "reverbOn", 1.0f }, { "reverbMix", 35.0f }, { "input", 2.0f },
        };
        for (const auto& [id, value] : settings)
            rig.set (id, value);
        return runInBlocks (rig, in, blocks);
    };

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
            float worst = 0.0f;
            size_t where = 0;
            for (size_t i = 0; i < whole.size(); ++i)
                if (std::abs (split[i] - whole[i]) > worst)
                {
                    worst = std::abs (split[i] - whole[i]);
                    where = i;
                }
            // Only the cabinet's partitioned convolution may round differently at other block edges.
            EXPECT_LT (worst, 1e-5f) << "trial " << trial << ", sample " << where;
        }
    }
}
