#pragma once

// The zero-latency partitioned-FFT convolution engine of the Linear model. The first taps of the
// response (the head) are convolved directly by the model; the rest is split into tiers of
// uniformly partitioned blocks whose size grows from tier to tier. Each tier collects input
// blocks, transforms them (nam::RealFft), multiplies them with the pre-transformed response
// partitions held in a frequency-domain delay line and overlap-adds the inverse transform into the
// lane's output ring.
//
// Every tier's blocks are aligned to the absolute sample count, never to the host's calls, and
// every contribution is added to the ring at a fixed sample: the output does not depend on how the
// stream is cut into blocks, down to the last bit. A tier whose block fits in the host block does
// its whole job when its block completes; a larger tier spreads its work over the following block
// (its jobs finish one block after their input is complete, so it starts at twice its block size
// or later) and runs half a block out of phase, so that no host block carries a whole large job.
//
// Threads: building allocates and plans (never on the audio thread); `process_lane`, `finish_block`,
// `advance_job` and `clear` allocate nothing and run on the model's one processing thread.

#include <array>
#include <cstdint>
#include <vector>

#include "fft.h"
#include "simd_kernels.h"

namespace nam
{
/** One row of the layout table: responses up to `max_length` taps use this row. */
struct LinearFFTDispatch
{
    int64_t max_length;
    int auto_path; // 1 direct, 2 partitioned FFT, for the automatic choice
    int head_length; // taps convolved directly at most
    int max_block; // largest partition size
};

inline constexpr std::array<LinearFFTDispatch, 7> kLinearFftDispatch { {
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

class LinearFFTState
{
public:
    struct TierChannelState
    {
        AlignedFloats input_frame; // 2B: the block being collected, then B zeros
        AlignedFloats fdl; // P spectra (interleaved, `stride` floats apart)
        AlignedFloats accumulator; // one spectrum: the job's sum, then the inverse's scratch
        AlignedFloats output_frame; // 2B
        int fill = 0;
        int fdl_pos = 0;
        int newest = 0;
        int progress = 0; // floats of the accumulator done by the running job
        int64_t job_start = 0; // absolute index of the first sample of the job's block
        int64_t finish_at = 0; // spread jobs: the sample after which the job is finished
        bool active = false;
    };

    struct Tier
    {
        RealFft fft;
        int start = 0;
        int block_size = 0;
        int fft_size = 0;
        int bins = 0;
        int partitions = 0;
        int stride = 0; // floats per stored spectrum: 2 x bins, padded to whole vectors
        bool first = false;
        bool spread = false; // the job is spread over the block after its input
        std::vector<AlignedFloats> ir; // per response: P spectra, scaled by 1 / fft_size
        std::vector<TierChannelState> channels; // per lane
    };

    struct OutputChannelState
    {
        std::vector<float> ring;
    };

    /** responses: every response has the same length L >= 1; num_lanes >= 1. max_block: the host
        block the model is prepared for; the tiers' blocks follow it while it is smaller than the
        table row's largest partition (0, or a larger block: the fixed table layout). */
    LinearFFTState (const std::vector<std::vector<float>>& responses, int num_lanes, int max_block = 0);

    /** Back to the state right after building; the layout and the response spectra stay. */
    void clear() noexcept;

    /** Runs n frames of one lane. x: the lane's input, n frames (x[t] is frame t); head: the
        head convolution of those frames; out: the lane's output channel, added into. The lanes
        of one block are run one after another, then `finish_block(n)`. */
    void process_lane (int lane, int response, const float* x, const float* head, float* out, int n) noexcept;

    void finish_block (int n) noexcept { sample_counter += n; }

    /** Moves the running job of this tier and lane on by one sample's share of its work (nothing
        when no job runs); the job still finishes at its fixed sample. */
    void advance_job (int tier, int lane, int response) noexcept;

    int head_length = 0;
    int ring_length = 0;
    int64_t sample_counter = 0;
    std::vector<Tier> tiers;
    std::vector<OutputChannelState> outputs;

private:
    void start_job (Tier& tier, TierChannelState& channel, int lane, int response, int64_t completed) noexcept;
    void run_mac (Tier& tier, TierChannelState& channel, int response, int until) noexcept;
    void finish_job (Tier& tier, TierChannelState& channel, int lane, int response) noexcept;

    const SimdKernels* kernels = nullptr;
};
} // namespace nam
