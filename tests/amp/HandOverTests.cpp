// The audio thread's side of loading: no allocation or freeing in processBlock across loads, clears
// and cabinet changes, and captures handed over from other threads while the host keeps playing
// and re-preparing.

#include <atomic>
#include <chrono>
#include <thread>

#include "AmpTestSupport.h"
#include "nam/registry.h"
#include "support/AllocationCounter.h"

using namespace amptest;

namespace
{
std::atomic<int> oversizedBlocks { 0 };

/** An identity capture that reports any block longer than it was prepared for. */
class BlockWatchingModel : public nam::DSP
{
public:
    BlockWatchingModel() : nam::DSP (1, 1, 48000.0) {}

    void process (float** input, float** output, int n) override
    {
        if (n > GetMaxBufferSize())
            ++oversizedBlocks;
        nam::DSP::process (input, output, n);
    }
};

struct BlockWatchingConfig : nam::ModelConfig
{
    std::unique_ptr<nam::DSP> create (std::vector<float>, double) override { return std::make_unique<BlockWatchingModel>(); }
};

const nam::ConfigParserHelper registerWatching ("KestruneTestBlockWatching", [] (const nam::json&, double) {
    return std::unique_ptr<nam::ModelConfig> (std::make_unique<BlockWatchingConfig>());
});

TEST (HandOver, ProcessBlockNeverAllocatesOrFreesAcrossLoadsClearsAndCabinets)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();

    testing_support::TempFolder folder;
    Rig rig;
    rig.prepare (48000.0, 256);
    rig.set ("gate", -60.0f);

    const auto captureA = writeGainCapture (folder / "a.nam", 0.5f);
    std::vector<float> taps (300);
    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = 0.5f / (float) (i + 1);
    testing_support::writeText (folder / "fir.nam", linearDocument (taps).dump());
    const auto captureB = juce::File ((folder / "fir.nam").string());
    const auto cabA = writeCabinet (folder / "a.wav", { 1.0f, 0.5f, 0.25f, 0.1f, 0.05f, 0.02f, 0.01f, 0.0f });
    const auto cabB = writeCabinet (folder / "b.wav", std::vector<float> (2048, 0.01f));

    juce::AudioBuffer<float> buffer (2, 256);
    const auto in = noise (256, 3);
    std::size_t allocations = 0, frees = 0;

    const auto playBlocks = [&] (int count) {
        for (int b = 0; b < count; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, in.data(), 256);
            testing_support::AllocationCounter counter;
            rig.process (buffer);
            allocations += counter.allocations();
            frees += counter.frees();
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20)); // let the cabinet loader work
    };

    rig.process (buffer); // the first block may settle lazily created state

    const std::function<void()> steps[] = {
        [&] { ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, captureA)); },
        [&] { ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::pedal, captureB)); },
        [&] { ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::cab, cabA)); },
        [&] { ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, captureB)); },
        [&] { ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::cab, cabB)); },
        [&] { rig.processor.clearSlot (KestruneProcessor::pedal); },
        [&] { rig.set ("pedalOn", 0.0f); rig.set ("boost", 6.0f); },
        [&] { rig.processor.clearSlot (KestruneProcessor::cab); },
        [&] { ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::cab, cabA)); },
        [&] { rig.processor.clearSlot (KestruneProcessor::amp); },
        [&] { ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, captureA)); },
    };

    for (const auto& step : steps)
    {
        step();
        playBlocks (8);
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
}

TEST (HandOver, CapturesPublishedWhileTheHostPlaysAndReprepares)
{
    // One thread loads and clears captures as fast as it can; another plays like a host and now and
    // then prepares again with another block size. No capture may ever see a block longer than it
    // was prepared for, and every block must come out right. Run under ThreadSanitizer too.
    testing_support::TempFolder folder;
    testing_support::writeText (folder / "watch.nam",
                                testing_support::modelDocument ("KestruneTestBlockWatching", nlohmann::json::object(), { 0.0f }).dump());
    const juce::File watching ((folder / "watch.nam").string());

    Rig rig;
    rig.set ("levelMatch", 0.0f);
    rig.prepare (48000.0, 64, 1);
    oversizedBlocks = 0;

    std::atomic<bool> stop { false };
    std::atomic<int> loads { 0 };

    auto loader = [&] (KestruneProcessor::Slot slot) {
        while (! stop.load())
        {
            EXPECT_TRUE (rig.processor.loadSlot (slot, watching)) << rig.processor.lastError;
            ++loads;
            if (loads % 5 == 0)
                rig.processor.clearSlot (slot);
        }
    };

    std::thread ampLoader (loader, KestruneProcessor::amp);
    std::thread pedalLoader (loader, KestruneProcessor::pedal);

    const int sizes[] = { 64, 2048, 16, 1024, 333 };
    const auto in = noise (2048, 5);
    int mismatches = 0;

    for (int round = 0; round < 40; ++round)
    {
        const int size = sizes[round % 5];
        rig.processor.prepareToPlay (48000.0, size);
        for (int b = 0; b < 20; ++b)
        {
            juce::AudioBuffer<float> buffer (1, size);
            buffer.copyFrom (0, 0, in.data(), size);
            rig.process (buffer);
            for (int i = 0; i < size; ++i)
                mismatches += std::abs (buffer.getSample (0, i) - in[(size_t) i]) > 1e-6f ? 1 : 0;
        }
    }

    stop = true;
    ampLoader.join();
    pedalLoader.join();

    EXPECT_GT (loads.load(), 0);
    EXPECT_EQ (oversizedBlocks.load(), 0);
    EXPECT_EQ (mismatches, 0);
}
} // namespace
