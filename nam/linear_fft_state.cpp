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
        tier.fft.SetFlag (Eigen::FFT<float>::HalfSpectrum);
        tier.start = (int) start;
        tier.block_size = (int) block;
        tier.fft_size = (int) (2 * block);
        tier.bins = (int) block + 1;
        tier.partitions = (int) partitions;
        tier.first = tiers.size() == 1;

        std::vector<float> frame ((size_t) tier.fft_size);
        tier.ir_spectra.resize (responses.size());
        for (size_t r = 0; r < responses.size(); ++r)
        {
            auto& spectra = tier.ir_spectra[r];
            spectra.assign ((size_t) partitions * (size_t) tier.bins, Complex {});
            for (int64_t p = 0; p < partitions; ++p)
            {
                std::fill (frame.begin(), frame.end(), 0.0f);
                const int64_t first = start + p * block;
                const int64_t width = std::min (block, length - first);
                std::copy_n (responses[r].begin() + first, width, frame.begin());
                tier.fft.fwd (spectra.data() + p * tier.bins, frame.data(), tier.fft_size);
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
            channel.fdl.assign ((size_t) tier.partitions * (b + 1), Complex {});
            channel.accumulator.assign (b + 1, Complex {});
        }

        // The library builds its twiddle tables and scratch on first use of a size: do that here,
        // not on the audio thread.
        auto& probe = tier.channels[0];
        tier.fft.fwd (probe.accumulator.data(), probe.input_frame.data(), tier.fft_size);
        tier.fft.inv (probe.output_frame.data(), probe.accumulator.data(), tier.fft_size);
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
            std::fill (channel.fdl.begin(), channel.fdl.end(), Complex {});
            std::fill (channel.accumulator.begin(), channel.accumulator.end(), Complex {});
            // Later tiers run half a block out of phase, so their transforms fall between the
            // first tier's.
            channel.fill = tier.first ? 0 : tier.block_size / 2;
            channel.fdl_pos = 0;
            channel.newest = 0;
            channel.progress = 0;
            channel.slices_left = 0;
            channel.job_start = 0;
            channel.active = false;
        }
    }
}

void LinearFFTState::process_lane (int lane, int response, const float* x, const float* head, float* out, int n)
{
    auto& ring = outputs[(size_t) lane].ring;
    const int numTiers = (int) tiers.size();
    int64_t counter = sample_counter;
    int position = (int) (counter % ring_length);

    for (int t = 0; t < n; ++t, ++counter)
    {
        for (int k = 0; k < numTiers; ++k)
            advance_job (k, lane, response);

        const float y = ring[(size_t) position];
        ring[(size_t) position] = 0.0f;
        out[t] = (head[t] + out[t]) + y;

        for (auto& tier : tiers)
        {
            auto& channel = tier.channels[(size_t) lane];
            channel.input_frame[(size_t) channel.fill] = x[t];
            if (++channel.fill == tier.block_size)
                start_job (tier, channel, lane, response, counter);
        }

        if (++position == ring_length)
            position = 0;
    }
}

void LinearFFTState::start_job (Tier& tier, TierChannelState& channel, int lane, int response, int64_t counter)
{
    channel.newest = channel.fdl_pos;
    tier.fft.fwd (channel.fdl.data() + (size_t) channel.newest * (size_t) tier.bins, channel.input_frame.data(),
                  tier.fft_size);
    std::fill (channel.accumulator.begin(), channel.accumulator.end(), Complex {});
    channel.progress = 0;
    channel.slices_left = tier.first ? 1 : tier.block_size;
    channel.job_start = counter - (tier.block_size - 1);
    channel.active = true;
    channel.fdl_pos = (channel.fdl_pos + 1) % tier.partitions;
    std::fill_n (channel.input_frame.begin(), tier.block_size, 0.0f);

    // The first tier's contributions are due from the very next sample: its whole job runs now.
    if (tier.first)
    {
        const int index = (int) (&tier - tiers.data());
        advance_job (index, lane, response);
    }
    channel.fill = 0;
}

void LinearFFTState::advance_job (int tierIndex, int lane, int response)
{
    Tier& tier = tiers[(size_t) tierIndex];
    TierChannelState& channel = tier.channels[(size_t) lane];
    if (! channel.active)
        return;

    const uint64_t bins = (uint64_t) tier.bins;
    const uint64_t total = (uint64_t) tier.partitions * bins;
    const uint64_t remaining = total - channel.progress;
    const uint64_t slices = (uint64_t) channel.slices_left;
    const uint64_t count = (remaining + slices - 1) / slices;
    const uint64_t end = std::min (channel.progress + count, total);

    // Every bin sums its partitions in order 0, 1, 2 ..., however the job is sliced.
    const float* spectra = reinterpret_cast<const float*> (tier.ir_spectra[(size_t) response].data());
    const float* fdl = reinterpret_cast<const float*> (channel.fdl.data());
    float* acc = reinterpret_cast<float*> (channel.accumulator.data());

    uint64_t i = channel.progress;
    while (i < end)
    {
        const uint64_t p = i / bins;
        const uint64_t b0 = i - p * bins;
        const uint64_t b1 = std::min (bins, b0 + (end - i));
        int64_t slot = (int64_t) channel.newest - (int64_t) p;
        if (slot < 0)
            slot += tier.partitions;

        const float* s = spectra + 2 * p * bins;
        const float* xf = fdl + 2 * (uint64_t) slot * bins;
        for (uint64_t b = b0; b < b1; ++b)
        {
            const float sr = s[2 * b], si = s[2 * b + 1];
            const float xr = xf[2 * b], xi = xf[2 * b + 1];
            acc[2 * b] += sr * xr - si * xi;
            acc[2 * b + 1] += sr * xi + si * xr;
        }
        i += b1 - b0;
    }

    channel.progress = end;
    channel.slices_left -= 1;

    if (channel.progress == total)
        finish_job (tier, channel, lane);
}

void LinearFFTState::finish_job (Tier& tier, TierChannelState& channel, int lane)
{
    tier.fft.inv (channel.output_frame.data(), channel.accumulator.data(), tier.fft_size);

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
