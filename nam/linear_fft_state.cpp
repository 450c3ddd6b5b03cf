#include "linear_fft_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nam
{
const LinearFFTDispatch& linear_fft_dispatch_row (int64_t length)
{
    for (const auto& row : kLinearFftDispatch)
        if (row.max_length >= length)
            return row;
    return kLinearFftDispatch.back();
}

namespace
{
int64_t ceilDiv (int64_t a, int64_t b) { return (a + b - 1) / b; }

// Spectra are padded to whole groups of 32 floats: the multiply-add has no tail loop.
constexpr int kSpectrumGroup = 32;

// Partitions a tier takes on rather than open a larger tier for the rest (8 measured slower than
// 16, 32 no faster).
constexpr int64_t kShortRest = 16;

struct TierShape
{
    int64_t start, block, partitions;
    bool spread;
};

/* Blocks double from the head length, jumping straight to the row's job block when that is
   larger, then grow eightfold up to the row's cap. Past the job block a tier's transforms cost
   more than the partitions it saves the next one (the delay line's multiply-add is cheap beside
   them): growing eightfold measured faster than fourfold or doubling at 48000 taps, and no slower
   for shorter responses. A tier up to the job block does its job at once and may start at its
   block size; a larger one spreads its job over the next block and starts at twice its block
   size. */
std::vector<TierShape> layout (int64_t length, const LinearFFTDispatch& row, int64_t head)
{
    const int64_t jobBlock = row.job_block;
    std::vector<TierShape> shapes;
    int64_t start = head, block = head;
    while (start < length)
    {
        const bool spread = ! shapes.empty() && block > jobBlock;
        const int64_t next = std::min<int64_t> (row.max_block, std::max (block < jobBlock ? 2 * block : 8 * block, jobBlock));
        int64_t partitions = ceilDiv (length - start, block);
        // A short rest stays in this tier: a few more partitions cost less than another tier's
        // transforms.
        if (next > block && partitions > kShortRest)
        {
            int64_t nextStart = next > jobBlock ? 2 * next : next;
            while (nextStart <= start)
                nextStart += next;
            partitions = std::min (partitions, ceilDiv (nextStart - start, block));
        }
        shapes.push_back ({ start, block, partitions, spread });
        start += partitions * block;
        block = std::max (block, next);
    }
    return shapes;
}
} // namespace

LinearFFTState::LinearFFTState (const std::vector<std::vector<float>>& responses, int num_lanes)
    : kernels (&simd_kernels())
{
    if (responses.empty() || responses[0].empty() || num_lanes < 1)
        throw std::invalid_argument ("Partitioned convolution needs at least one tap and one lane");

    const int64_t length = (int64_t) responses[0].size();
    const auto& row = linear_fft_dispatch_row (length);
    head_length = (int) std::min<int64_t> (row.head_length, length);
    const auto shapes = layout (length, row, head_length);

    int largest = head_length;
    for (const auto& shape : shapes)
    {
        Tier& tier = tiers.emplace_back();
        const int b = (int) shape.block;
        tier.fft = RealFft (2 * b);
        tier.start = (int) shape.start;
        tier.block_size = b;
        tier.fft_size = 2 * b;
        tier.bins = b + 1;
        tier.partitions = (int) shape.partitions;
        tier.stride = (int) ceilDiv (2 * (int64_t) tier.bins, kSpectrumGroup) * kSpectrumGroup;
        tier.first = tiers.size() == 1;
        tier.spread = shape.spread;
        largest = std::max (largest, b);

        // The inverse transform is unscaled: its 1 / 2B goes into the response's spectra.
        const float scale = 1.0f / (float) tier.fft_size;
        const size_t stride = (size_t) tier.stride;
        AlignedFloats frame ((size_t) tier.fft_size), spectrum (stride);
        tier.ir.resize (responses.size());
        for (size_t r = 0; r < responses.size(); ++r)
        {
            auto& ir = tier.ir[r];
            ir.assign ((size_t) tier.partitions * stride, 0.0f);
            for (int p = 0; p < tier.partitions; ++p)
            {
                std::fill (frame.begin(), frame.end(), 0.0f);
                const int64_t first = shape.start + (int64_t) p * b;
                const int64_t width = std::min<int64_t> (b, length - first);
                std::copy_n (responses[r].begin() + first, width, frame.begin());
                tier.fft.forward (frame.data(), spectrum.data());
                float* dst = ir.data() + (size_t) p * stride;
                for (int k = 0; k < 2 * tier.bins; ++k)
                    dst[k] = spectrum[(size_t) k] * scale;
            }
        }

        tier.channels.resize ((size_t) num_lanes);
        for (auto& channel : tier.channels)
        {
            channel.input_frame.assign ((size_t) tier.fft_size, 0.0f);
            channel.output_frame.assign ((size_t) tier.fft_size, 0.0f);
            channel.fdl.assign ((size_t) tier.partitions * stride, 0.0f);
            channel.accumulator.assign (stride, 0.0f);
        }
    }

    ring_length = 4 * largest;
    outputs.resize ((size_t) num_lanes);
    for (auto& output : outputs)
        output.ring.assign ((size_t) ring_length, 0.0f);

    clear();
}

void LinearFFTState::clear() noexcept
{
    sample_counter = 0;
    for (auto& output : outputs)
        std::fill (output.ring.begin(), output.ring.end(), 0.0f);

    for (auto& tier : tiers)
        for (auto& channel : tier.channels)
        {
            for (auto* v : { &channel.input_frame, &channel.output_frame, &channel.fdl, &channel.accumulator })
                std::fill (v->begin(), v->end(), 0.0f);
            // Spread tiers run half a block out of phase, so their jobs fall between the others'.
            channel.fill = tier.spread ? tier.block_size / 2 : 0;
            channel.fdl_pos = 0;
            channel.newest = 0;
            channel.progress = 0;
            channel.job_start = 0;
            channel.finish_at = 0;
            channel.active = false;
        }
}

void LinearFFTState::process_lane (int lane, int response, const float* x, const float* head, float* out,
                                   int n) noexcept
{
    if (n <= 0)
        return;

    float* ring = outputs[(size_t) lane].ring.data();
    const int64_t now = sample_counter;
    int position = (int) (now % ring_length);

    int t = 0;
    while (t < n)
    {
        // Run up to the next sample at which a tier's block completes or a spread job is due.
        int m = n - t;
        for (auto& tier : tiers)
        {
            const auto& channel = tier.channels[(size_t) lane];
            m = std::min (m, tier.block_size - channel.fill);
            if (channel.active && tier.spread)
                m = std::min<int64_t> (m, channel.finish_at - (now + t) + 1);
        }

        // Every contribution to these samples is in the ring already.
        for (int done = 0; done < m;)
        {
            const int run = std::min (m - done, ring_length - position);
            float* slot = ring + position;
            const float* h = head + t + done;
            float* o = out + t + done;
            for (int i = 0; i < run; ++i)
            {
                o[i] = (h[i] + o[i]) + slot[i];
                slot[i] = 0.0f;
            }
            done += run;
            position = position + run == ring_length ? 0 : position + run;
        }

        for (auto& tier : tiers)
        {
            auto& channel = tier.channels[(size_t) lane];
            std::memcpy (channel.input_frame.data() + channel.fill, x + t, (size_t) m * sizeof (float));
            channel.fill += m;
        }
        t += m;

        // The jobs of this sample, in tier order: a spread job due now finishes before its tier
        // starts on the block that has just completed.
        const int64_t sample = now + t - 1;
        for (auto& tier : tiers)
        {
            auto& channel = tier.channels[(size_t) lane];
            if (channel.active && tier.spread && channel.finish_at == sample)
                finish_job (tier, channel, lane, response);
            if (channel.fill == tier.block_size)
                start_job (tier, channel, lane, response, sample);
        }
    }

    // Spread jobs do the share of their work that the samples since their block completed owe.
    const int64_t last = now + n - 1;
    for (auto& tier : tiers)
    {
        auto& channel = tier.channels[(size_t) lane];
        if (! channel.active || ! tier.spread)
            continue;
        const int64_t elapsed = last - (channel.finish_at - tier.block_size);
        const auto owed = (int) ceilDiv ((int64_t) tier.stride * elapsed, (int64_t) tier.block_size);
        run_mac (tier, channel, response, std::min (owed, tier.stride));
    }
}

void LinearFFTState::start_job (Tier& tier, TierChannelState& channel, int lane, int response,
                                int64_t completed) noexcept
{
    const size_t stride = (size_t) tier.stride;
    channel.newest = channel.fdl_pos;
    float* spectrum = channel.fdl.data() + (size_t) channel.newest * stride;
    tier.fft.forward (channel.input_frame.data(), spectrum);
    channel.fdl_pos = channel.fdl_pos + 1 == tier.partitions ? 0 : channel.fdl_pos + 1;
    std::fill_n (channel.input_frame.begin(), tier.block_size, 0.0f);
    channel.fill = 0;

    channel.progress = 0;
    channel.job_start = completed - (tier.block_size - 1);
    channel.finish_at = completed + tier.block_size;
    channel.active = true;
    if (! tier.spread)
        finish_job (tier, channel, lane, response);
}

void LinearFFTState::advance_job (int tierIndex, int lane, int response) noexcept
{
    Tier& tier = tiers[(size_t) tierIndex];
    TierChannelState& channel = tier.channels[(size_t) lane];
    if (channel.active)
        run_mac (tier, channel, response,
                 std::min (tier.stride, channel.progress + (int) ceilDiv (tier.stride, tier.block_size)));
}

void LinearFFTState::run_mac (Tier& tier, TierChannelState& channel, int response, int until) noexcept
{
    until = (int) ceilDiv (until, kSpectrumGroup) * kSpectrumGroup;
    until = std::min (until, tier.stride);
    if (until <= channel.progress)
        return;
    kernels->complex_mac (channel.accumulator.data(), tier.ir[(size_t) response].data(), channel.fdl.data(),
                          tier.stride, tier.partitions, channel.newest, channel.progress, until);
    channel.progress = until;
}

void LinearFFTState::finish_job (Tier& tier, TierChannelState& channel, int lane, int response) noexcept
{
    run_mac (tier, channel, response, tier.stride);
    tier.fft.inverse (channel.accumulator.data(), channel.output_frame.data());

    auto& ring = outputs[(size_t) lane].ring;
    const int64_t length = ring_length;
    int64_t position = (channel.job_start + tier.start) % length;
    if (position < 0)
        position += length;

    // The last value of the frame is always zero: a block of B samples through B taps spans 2B - 1.
    const int count = tier.fft_size - 1;
    const float* frame = channel.output_frame.data();
    int m = 0;
    while (m < count)
    {
        const int run = (int) std::min<int64_t> (count - m, length - position);
        float* dst = ring.data() + position;
        for (int k = 0; k < run; ++k)
            dst[k] += frame[m + k];
        m += run;
        position = 0;
    }
    channel.active = false;
}
} // namespace nam
