#pragma once

// The zero-latency partitioned-FFT convolution engine of the Linear model. The first taps of the
// response (the head) are convolved directly by the model; the rest is split into tiers of
// uniformly partitioned blocks whose size grows from tier to tier. Each tier collects input
// blocks, transforms them (nam::RealFft), multiplies them with the pre-transformed response
// partitions held in a frequency-domain delay line and overlap-adds the inverse transform into the
// lane's output ring.
//
// The layout (the head, every tier's block size, partitions and phase) follows from the response's
// length alone, never from the host's block size, and every tier's blocks are aligned to the
// absolute sample count: each output sample is the same sum in the same order however the stream
// is cut and whatever block size the model was prepared for, down to the last bit. Only which host
// block does which work follows the host. A tier of up to the table row's job block (128 to 1024)
// does its whole job when its block completes: a shorter host block then carries that job (two
// transforms of at most 2048 points and its multiply-add). A larger tier finishes its job one
// block after its input is complete (so it starts at twice its block size or later), doing the
// multiply-add a share per sample in whichever host blocks those samples fall, and runs half a
// block out of phase, so that no host block carries a whole large job.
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
    int job_block; // tiers up to this block size do their whole job when their block completes
    int max_block; // largest partition size
};

// Heads and job blocks measured fastest across host blocks of 32 to 4096 frames (one layout serves
// them all): one tier of 128 after a 128-tap head up to 2048 taps; a tier of 512 after 7 partitions
// of 64 up to 8192; a tier of 1024 after 15 partitions of 64 beyond, then the cap's spread tier.
inline constexpr std::array<LinearFFTDispatch, 7> kLinearFftDispatch { {
    { 1024, 1, 128, 128, 256 },
    { 2048, 2, 128, 128, 512 },
    { 4096, 2, 64, 512, 1024 },
    { 8192, 2, 64, 512, 2048 },
    { 48000, 2, 64, 1024, 4096 },
    { 240000, 2, 64, 1024, 8192 },
    { 2147483647, 2, 64, 1024, 8192 },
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
        bool spread = false; // the job finishes one block after its input
        std::vector<AlignedFloats> ir; // per response: P spectra, scaled by 1 / fft_size
        std::vector<TierChannelState> channels; // per lane
    };

    struct OutputChannelState
    {
        std::vector<float> ring;
    };

    /** responses: every response has the same length L >= 1; num_lanes >= 1. Any host block size
        may be run. */
    LinearFFTState (const std::vector<std::vector<float>>& responses, int num_lanes);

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
