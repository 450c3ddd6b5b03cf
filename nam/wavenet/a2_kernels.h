#pragma once

// The inner loops of the A2 fast path, built once per instruction set. They see only raw pointers
// and plain records: a kernel file compiled with wider instructions must not instantiate library
// templates that the linker could then hand to code running on a processor without them.

namespace nam::wavenet::a2_fast
{
inline constexpr int kNumLayers = 23;
inline constexpr int kHeadTaps = 16;
inline constexpr int kMaxKernelSize = 15;

/** One layer's work on one block. Signals are channel-major: channel c of a ring run starts at
    c x the ring's stride from channel 0. */
struct LayerBlock
{
    /** Per tap (oldest first), channel 0 of the contiguous run of ring frames the tap reads. The
        newest tap reads this block's own frames: the layer's input, which the residual adds to. */
    const float* taps[kMaxKernelSize];
    long ring_stride;
    int kernel_size; // 6 or 15

    const float* conv_weight; // tap k, output o, input i at k x C x C + i x C + o
    const float* conv_bias; // C
    const float* mixin_weight; // C
    const float* layer1x1_weight; // output o, input i at i x C + o
    const float* layer1x1_bias; // C

    const float* input; // the block's model input samples
    float* residual_out; // C rows: the next layer's input is stored here; nullptr when nothing reads it
    long residual_stride;
    float* head_sum; // C rows: the activations are added to it
    long head_stride;
};

struct HeadBlock
{
    const float* taps[kHeadTaps]; // per tap (oldest first), channel 0 of the run it reads
    long ring_stride;
    const float* weight; // tap k, input i at k x C + i
    float bias;
    float scale;
    float* output;
};

struct Kernels
{
    void (*layer3) (const LayerBlock&, int numFrames);
    void (*layer8) (const LayerBlock&, int numFrames);
    void (*head3) (const HeadBlock&, int numFrames);
    void (*head8) (const HeadBlock&, int numFrames);
};

/** Baseline x86-64 (or whatever the build targets). */
const Kernels& portable_kernels();
/** AVX2 with FMA; nullptr where the build has no such loops. */
const Kernels* avx2_kernels();
/** AVX-512F; nullptr where the build has no such loops. */
const Kernels* avx512_kernels();
} // namespace nam::wavenet::a2_fast
