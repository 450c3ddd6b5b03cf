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

// Partitions a host layout's tier takes on rather than open a larger tier for the rest (8
// measured slower than 16, 32 no faster).
constexpr int64_t kShortRest = 16;

// The shortest direct head a host layout starts from.
constexpr int64_t kShortHead = 64;

// Host blocks from this size up use the table's layout, as unsized models do.
constexpr int kSharedLayoutBlock = 4096;

struct TierShape
{
    int64_t start, block, partitions;
    bool spread;
};

/* The table layout: P = 3 for the first tier, 2 for later ones, all remaining taps for the
   largest; block sizes double from the head length up to the row's cap. Every later tier spreads
   its jobs. */
std::vector<TierShape> tableLayout (int64_t length, const LinearFFTDispatch& row, int64_t head)
{
    std::vector<TierShape> shapes;
    int64_t start = head, block = head;
    while (start < length)
    {
        const int64_t needed = ceilDiv (length - start, block);
        int64_t partitions;
        if (shapes.empty())
            partitions = std::min<int64_t> (needed, 3);
        else if (block == row.max_block)
            partitions = needed;
        else
            partitions = std::min<int64_t> (needed, 2);
        shapes.push_back ({ start, block, partitions, ! shapes.empty() });
        start += partitions * block;
        if (block < row.max_block)
            block = std::min<int64_t> (2 * block, row.max_block);
    }
    return shapes;
}

/* The layout for a host block: blocks double from the head length, jumping straight to the host
   block when that is larger, then grow eightfold up to the row's cap. Past the host block a tier's
   transforms cost more than the partitions it saves the next one (the delay line's multiply-add
   is cheap beside them): growing eightfold measured faster than fourfold or doubling at 48000
   taps for every host block, and no slower for shorter responses. A tier whose block fits in the
   host block does its job at once and may start at its block size; a larger one spreads its job
   over the next block and starts at twice its block size. */
std::vector<TierShape> hostLayout (int64_t length, const LinearFFTDispatch& row, int64_t head, int64_t hostBlock)
{
    std::vector<TierShape> shapes;
    int64_t start = head, block = head;
    while (start < length)
    {
        const bool spread = ! shapes.empty() && block > hostBlock;
        const int64_t next = std::min<int64_t> (row.max_block, std::max (block < hostBlock ? 2 * block : 8 * block, hostBlock));
        int64_t partitions = ceilDiv (length - start, block);
        // A short rest stays in this tier: a few more partitions cost less than another tier's
        // transforms.
        if (next > block && partitions > kShortRest)
        {
            int64_t nextStart = next > hostBlock ? 2 * next : next;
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

LinearFFTState::LinearFFTState (const std::vector<std::vector<float>>& responses, int num_lanes, int max_block)
    : kernels (&simd_kernels())
{
    if (responses.empty() || responses[0].empty() || num_lanes < 1)
        throw std::invalid_argument ("Partitioned convolution needs at least one tap and one lane");

    const int64_t length = (int64_t) responses[0].size();
    const auto& row = linear_fft_dispatch_row (length);
    head_length = (int) std::min<int64_t> (row.head_length, length);

    int64_t hostBlock = 1;
    while (hostBlock < max_block && hostBlock < (int64_t { 1 } << 20))
        hostBlock *= 2;
    // Hosts below 4096 get a layout of their own: its tiers reach the host block quickly and stop
    // doubling there, fewer transforms per sample than the table's ladder of spread tiers. Hosts
    // from 4096 up (an unsized model is prewarmed at 4096) and models not sized yet share the
    // table's layout, so prewarming an unsized model changes no output.
    const bool followHost = max_block > 0 && hostBlock < std::max (row.max_block, kSharedLayoutBlock);
    // The direct head against the first tier: a host block of 256 or more is reached straight
    // from a 64-tap head (a 128-tap head costs more than the extra 64-sample tier); a host block
    // of 128 is the first tier itself after a 128-tap head (a 64-sample tier of one partition
    // costs more than the 64 taps it covers).
    if (followHost && hostBlock >= 2 * kShortHead)
        head_length = (int) std::min<int64_t> (hostBlock == 2 * kShortHead ? 2 * kShortHead : kShortHead, length);
    const auto shapes = followHost ? hostLayout (length, row, head_length, hostBlock)
                                   : tableLayout (length, row, head_length);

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
