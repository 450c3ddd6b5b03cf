#pragma once

// The zero-latency partitioned-FFT convolution engine behind long Linear responses: a directly
// convolved head, then tiers of uniformly partitioned blocks whose size doubles up to a cap. The
// frequency-domain work of a block is spread over the following block's samples, so no single
// sample carries a whole transform.

#include <array>
#include <cstdint>
#include <vector>

#include "real_fft.h"

namespace nam
{
/** One row of the layout table: responses up to `max_length` taps use this row. */
struct LinearFFTDispatch
{
    int64_t max_length;
    int auto_path;     // 1 direct, 2 partitioned FFT, for the automatic choice
    int head_length;   // taps convolved directly at most
    int max_block;     // largest partition size
};

inline constexpr std::array<LinearFFTDispatch, 7> _LINEAR_FFT_DISPATCH { {
    { 1024, 1, 128, 256 },
    { 2048, 2, 128, 512 },
    { 4096, 2, 128, 1024 },
    { 8192, 2, 128, 2048 },
    { 48000, 2, 64, 4096 },
    { 240000, 2, 64, 8192 },
    { 2147483647, 2, 64, 8192 },
} };

/** The first row whose maximum length is at least `length`. */
const LinearFFTDispatch& linear_fft_dispatch_row (int64_t length);

/** Engine state of one Linear model. Built (allocating) from the responses in use; afterwards
    `process_lane` and `clear` allocate nothing.

    A spectrum of a tier is its B + 1 bins in split form: B + 1 real parts, then B + 1 imaginary
    parts (2B + 2 floats).

    Lanes are the model's max(in, out) signal paths; each has its own overlap-add ring and its own
    per-tier collection frames, delay lines and running jobs. */
class LinearFFTState
{
public:
    struct TierChannelState
    {
        std::vector<float> input_frame;   // 2B: the block being collected, then B zeros
        std::vector<float> fdl;           // P spectra, one after another
        std::vector<float> accumulator;   // one spectrum
        std::vector<float> output_frame;  // 2B
        int fill = 0;
        int fdl_pos = 0;
        int newest = 0;
        uint64_t progress = 0;
        int slices_left = 0;
        int64_t job_start = 0;
        bool active = false;
        // Where the running job continues: `progress` split into partition and bin.
        int cursor_partition = 0;
        int cursor_bin = 0;
    };

    struct Tier
    {
        RealFFT fft;
        int start = 0;
        int block_size = 0;
        int fft_size = 0;
        int bins = 0;
        int partitions = 0;
        bool first = false;
        uint32_t slice_quota = 0;  // multiply-adds per slice of a job, all slices but the last
        std::vector<std::vector<float>> ir_spectra;  // per response: P spectra, one after another
        std::vector<TierChannelState> channels;        // per lane
    };

    struct OutputChannelState
    {
        std::vector<float> ring;
    };

    /** responses: every response has the same length L >= 1. num_lanes >= 1. */
    LinearFFTState (const std::vector<std::vector<float>>& responses, int num_lanes);

    /** Back to the state right after building; the layout and the response spectra stay. */
    void clear();

    /** Runs n frames of one lane. x: the lane's input, n frames (x[t] is frame t); head: the
        head convolution of those frames; out: the lane's output channel, added into. The lanes
        of one block are run one after another, then `finish_block(n)`. */
    void process_lane (int lane, int response, const float* x, const float* head, float* out, int n);

    void finish_block (int n) { sample_counter += n; }

    /** One slice of the running job of this tier and lane (nothing when none runs). */
    void advance_job (int tier, int lane, int response);

    int head_length = 0;
    int ring_length = 0;
    int64_t sample_counter = 0;
    std::vector<Tier> tiers;
    std::vector<OutputChannelState> outputs;

private:
    void start_job (Tier& tier, TierChannelState& channel, int lane, int response, int64_t counter);
    /** `slices` slices of the running job at once; the job finishes with its last slice. */
    void run_slices (Tier& tier, TierChannelState& channel, int lane, int response, int slices);
    void finish_job (Tier& tier, TierChannelState& channel, int lane);
};
} // namespace nam
