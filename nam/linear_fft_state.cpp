#include "linear_fft_state.h"

#include <algorithm>
#include <stdexcept>

namespace nam
{
const LinearFFTDispatch& linear_fft_dispatch_row (int64_t length)
{
    for (const auto& row : _LINEAR_FFT_DISPATCH)
        if (row.max_length >= length)
            return row;
    return _LINEAR_FFT_DISPATCH.back();
}

namespace
{
int64_t ceilDiv (int64_t a, int64_t b) { return (a + b - 1) / b; }
} // namespace

LinearFFTState::LinearFFTState (const std::vector<std::vector<float>>& responses, int num_lanes)
{
    if (responses.empty() || responses[0].empty() || num_lanes < 1)
        throw std::invalid_argument ("Partitioned convolution needs at least one tap and one lane");

    const int64_t length = (int64_t) responses[0].size();
    const auto& row = linear_fft_dispatch_row (length);
    head_length = (int) std::min<int64_t> (row.head_length, length);

    int64_t start = head_length;
    int64_t block = head_length;
    int largest = head_length;
    while (start < length)
    {
        const int64_t needed = ceilDiv (length - start, block);
        int64_t partitions;
        if (tiers.empty())
            partitions = std::min<int64_t> (needed, 3);
        else if (block == row.max_block)
            partitions = needed;
        else
            partitions = std::min<int64_t> (needed, 2);

        Tier& tier = tiers.emplace_back();
        tier.fft = RealFFT ((int) (2 * block));
        tier.start = (int) start;
        tier.block_size = (int) block;
        tier.fft_size = (int) (2 * block);
        tier.bins = (int) block + 1;
        tier.partitions = (int) partitions;
        tier.first = tiers.size() == 1;
        const int64_t jobSize = partitions * (block + 1);
        tier.slice_quota = (uint32_t) (tier.first ? jobSize : ceilDiv (jobSize, block));

        const size_t spectrum = 2 * (size_t) tier.bins;
        std::vector<float> frame ((size_t) tier.fft_size);
        tier.ir_spectra.resize (responses.size());
        for (size_t r = 0; r < responses.size(); ++r)
        {
            auto& spectra = tier.ir_spectra[r];
            spectra.assign ((size_t) partitions * spectrum, 0.0f);
            for (int64_t p = 0; p < partitions; ++p)
            {
                std::fill (frame.begin(), frame.end(), 0.0f);
                const int64_t first = start + p * block;
                const int64_t width = std::min (block, length - first);
                std::copy_n (responses[r].begin() + first, width, frame.begin());
                float* re = spectra.data() + (size_t) p * spectrum;
                tier.fft.forward (frame.data(), re, re + tier.bins);
            }
        }

        largest = std::max (largest, tier.block_size);
        start += partitions * block;
        if (block < row.max_block)
            block = std::min<int64_t> (2 * block, row.max_block);
    }

    ring_length = 4 * largest;

    for (auto& tier : tiers)
    {
        const size_t b = (size_t) tier.block_size;
        tier.channels.resize ((size_t) num_lanes);
        for (auto& channel : tier.channels)
        {
            channel.input_frame.assign (2 * b, 0.0f);
            channel.output_frame.assign (2 * b, 0.0f);
            channel.fdl.assign ((size_t) tier.partitions * 2 * (b + 1), 0.0f);
            channel.accumulator.assign (2 * (b + 1), 0.0f);
        }
    }

    outputs.resize ((size_t) num_lanes);
    for (auto& output : outputs)
        output.ring.assign ((size_t) ring_length, 0.0f);

    clear();
}

void LinearFFTState::clear()
{
    sample_counter = 0;
    for (auto& output : outputs)
        std::fill (output.ring.begin(), output.ring.end(), 0.0f);

    for (auto& tier : tiers)
    {
        for (auto& channel : tier.channels)
        {
            std::fill (channel.input_frame.begin(), channel.input_frame.end(), 0.0f);
            std::fill (channel.output_frame.begin(), channel.output_frame.end(), 0.0f);
            std::fill (channel.fdl.begin(), channel.fdl.end(), 0.0f);
            std::fill (channel.accumulator.begin(), channel.accumulator.end(), 0.0f);
            // Later tiers run half a block out of phase, so their transforms fall between the
            // first tier's.
            channel.fill = tier.first ? 0 : tier.block_size / 2;
            channel.fdl_pos = 0;
            channel.newest = 0;
            channel.progress = 0;
            channel.slices_left = 0;
            channel.job_start = 0;
            channel.active = false;
            channel.cursor_partition = 0;
            channel.cursor_bin = 0;
        }
    }
}

void LinearFFTState::process_lane (int lane, int response, const float* x, const float* head, float* out, int n)
{
    if (n <= 0)
        return;

    auto& ring = outputs[(size_t) lane].ring;
    const size_t numTiers = tiers.size();
    int64_t counter = sample_counter;
    int position = (int) (counter % ring_length);

    for (int t = 0; t < n; ++t, ++counter)
    {
        // Every job that adds to this sample finished before it: later tiers reach at least B + 1
        // samples past the block they complete, the first tier at least one.
        const float y = ring[(size_t) position];
        ring[(size_t) position] = 0.0f;
        out[t] = (head[t] + out[t]) + y;

        // Later tiers before the first, so that contributions to a shared ring slot are added in
        // the order in which the jobs would finish with one slice per sample.
        for (size_t k = 1; k <= numTiers; ++k)
        {
            auto& tier = tiers[k % numTiers];
            auto& channel = tier.channels[(size_t) lane];
            channel.input_frame[(size_t) channel.fill] = x[t];
            if (++channel.fill == tier.block_size)
            {
                // A later tier's previous job gets its last slice exactly when the next block is
                // complete: finish it, then start on the new block.
                if (channel.active)
                    run_slices (tier, channel, lane, response, channel.slices_left);
                start_job (tier, channel, lane, response, counter);
            }
        }

        if (++position == ring_length)
            position = 0;
    }

    // The slices owed for this run's samples, one per sample since each job began, done in one go
    // per tier: the host block is the unit of real-time work, so this spreads the load just as well.
    const int64_t last = counter - 1;
    for (size_t k = 1; k < numTiers; ++k)
    {
        auto& tier = tiers[k];
        auto& channel = tier.channels[(size_t) lane];
        if (! channel.active)
            continue;
        const int64_t completed = channel.job_start + tier.block_size - 1;
        const int64_t due = last - completed;
        const int64_t owed = due - (tier.block_size - channel.slices_left);
        if (owed > 0)
            run_slices (tier, channel, lane, response, (int) owed);
    }
}

void LinearFFTState::start_job (Tier& tier, TierChannelState& channel, int lane, int response, int64_t counter)
{
    channel.newest = channel.fdl_pos;
    float* spectrum = channel.fdl.data() + (size_t) channel.newest * 2 * (size_t) tier.bins;
    tier.fft.forward (channel.input_frame.data(), spectrum, spectrum + tier.bins);
    std::fill (channel.accumulator.begin(), channel.accumulator.end(), 0.0f);
    channel.progress = 0;
    channel.cursor_partition = 0;
    channel.cursor_bin = 0;
    channel.slices_left = tier.first ? 1 : tier.block_size;
    channel.job_start = counter - (tier.block_size - 1);
    channel.active = true;
    channel.fdl_pos = (channel.fdl_pos + 1) % tier.partitions;
    std::fill_n (channel.input_frame.begin(), tier.block_size, 0.0f);

    // The first tier's contributions are due from the very next sample: its whole job runs now.
    if (tier.first)
        run_slices (tier, channel, lane, response, 1);
    channel.fill = 0;
}

void LinearFFTState::advance_job (int tierIndex, int lane, int response)
{
    Tier& tier = tiers[(size_t) tierIndex];
    TierChannelState& channel = tier.channels[(size_t) lane];
    if (channel.active)
        run_slices (tier, channel, lane, response, 1);
}

void LinearFFTState::run_slices (Tier& tier, TierChannelState& channel, int lane, int response, int slices)
{
    // A job's work is spread evenly over its slices and always ends with the last one, so a job
    // finishes at the same sample however its slices are grouped. Every bin sums its partitions
    // in order 0, 1, 2 ..., so the grouping never changes the result either.
    const uint32_t bins = (uint32_t) tier.bins;
    const uint64_t total = (uint64_t) tier.partitions * bins;
    uint64_t count = total - channel.progress;
    if (slices < channel.slices_left)
        count = std::min<uint64_t> (count, (uint64_t) tier.slice_quota * (uint64_t) slices);

    const float* spectra = tier.ir_spectra[(size_t) response].data();
    const float* fdl = channel.fdl.data();
    float* __restrict accRe = channel.accumulator.data();
    float* __restrict accIm = accRe + bins;
    const size_t spectrum = 2 * (size_t) bins;

    int p = channel.cursor_partition;
    uint32_t b0 = (uint32_t) channel.cursor_bin;
    uint64_t left = count;
    while (left > 0)
    {
        const uint32_t b1 = (uint32_t) std::min<uint64_t> (bins, b0 + left);
        int slot = channel.newest - p;
        if (slot < 0)
            slot += tier.partitions;

        const float* __restrict sr = spectra + (size_t) p * spectrum;
        const float* __restrict si = sr + bins;
        const float* __restrict xr = fdl + (size_t) slot * spectrum;
        const float* __restrict xi = xr + bins;
        for (uint32_t b = b0; b < b1; ++b)
        {
            accRe[b] += sr[b] * xr[b] - si[b] * xi[b];
            accIm[b] += sr[b] * xi[b] + si[b] * xr[b];
        }
        left -= b1 - b0;
        b0 = b1;
        if (b0 == bins)
        {
            b0 = 0;
            ++p;
        }
    }
    channel.cursor_partition = p;
    channel.cursor_bin = (int) b0;
    channel.progress += count;
    channel.slices_left -= slices;

    if (channel.slices_left <= 0)
        finish_job (tier, channel, lane);
}

void LinearFFTState::finish_job (Tier& tier, TierChannelState& channel, int lane)
{
    const float* accumulator = channel.accumulator.data();
    tier.fft.inverse (accumulator, accumulator + tier.bins, channel.output_frame.data());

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
