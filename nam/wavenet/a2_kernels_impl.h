// The body of every kernel file, included inside a namespace of its own once A2_VECTOR_WIDTH (floats
// per vector) and the tile counts are defined. No #pragma once: each instruction set compiles its
// own copy.
//
// Every frame, whether it falls in a vector tile or in the scalar remainder, is summed in the same
// order (each product added to the running sum in turn), so how a signal is split into blocks does
// not change the result.

typedef float Vec __attribute__ ((vector_size (A2_VECTOR_WIDTH * sizeof (float))));
constexpr int W = A2_VECTOR_WIDTH;

// Narrower vectors for what is left of a block after the full-width tiles: host blocks resampled
// to 48 kHz are rarely a multiple of the tile, and scalar frames would cost more than the tiles.
typedef float Vec8 __attribute__ ((vector_size (8 * sizeof (float))));
typedef float Vec4 __attribute__ ((vector_size (4 * sizeof (float))));

// LeakyReLU with slope 0.01: the larger of z and 0.01 z is z for z >= 0 and 0.01 z below.
template <typename V>
inline V leaky (V z)
{
    const V s = z * 0.01f;
    return z > s ? z : s;
}

// `firstLane` > 0 (only with T = 1) recomputes frames already done by an earlier call: their lanes
// are left alone when the results are added into the head sum. The residual is stored, not added,
// so storing those frames again writes the values they already hold.
/** Stores the lanes of `v` from `firstLane` on. */
template <typename V>
inline void addLanes (float* p, V v, int firstLane)
{
    if (firstLane == 0)
    {
        __builtin_memcpy (p, &v, sizeof (V));
        return;
    }
    if constexpr (sizeof (V) > sizeof (float))
        for (int l = firstLane; l < (int) (sizeof (V) / sizeof (float)); ++l)
            p[l] = v[l];
}

template <int C, int K, int T, typename V>
__attribute__ ((always_inline)) inline void layerFrames (const LayerBlock& b, int t, int firstLane = 0)
{
    constexpr int step = sizeof (V) / sizeof (float);
    auto ld = [] (const float* p) {
        V v;
        __builtin_memcpy (&v, p, sizeof (V));
        return v;
    };
    auto sp = [] (float s) { return V {} + s; };

    // The sums start from the bias, so that nothing is left to add to them but the input mix-in.
    V acc[T][C];
#pragma GCC unroll 8
    for (int j = 0; j < T; ++j)
#pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
            acc[j][o] = sp (b.conv_bias[o]);

    for (int k = 0; k < K; ++k)
    {
        const float* tap = b.taps[k] + t;
        const float* w = b.conv_weight + k * C * C;
#pragma GCC unroll 8
        for (int i = 0; i < C; ++i)
        {
            V x[T];
#pragma GCC unroll 8
            for (int j = 0; j < T; ++j)
                x[j] = ld (tap + i * b.ring_stride + j * step);
#pragma GCC unroll 8
            for (int o = 0; o < C; ++o)
            {
                const float wv = w[i * C + o];
#pragma GCC unroll 8
                for (int j = 0; j < T; ++j)
                    acc[j][o] += x[j] * wv;
            }
        }
    }

#pragma GCC unroll 8
    for (int j = 0; j < T; ++j)
    {
        const V in = ld (b.input + t + j * step);
        V a[C];
#pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
            a[o] = leaky (acc[j][o] + in * b.mixin_weight[o]);

#pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
        {
            float* h = b.head_sum + o * b.head_stride + t + j * step;
            addLanes (h, ld (h) + a[o], firstLane);
        }

        if (b.residual_out == nullptr)
            continue;

        // The 1x1 sums every output at once, input by input, starting from the residual and the
        // bias: the outputs are independent chains, so the multiply-adds overlap instead of each
        // output waiting for its own chain of C.
        const float* residual = b.taps[K - 1] + t + j * step;
        V d[C];
#pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
            d[o] = ld (residual + o * b.ring_stride) + b.layer1x1_bias[o];
#pragma GCC unroll 8
        for (int i = 0; i < C; ++i)
#pragma GCC unroll 8
            for (int o = 0; o < C; ++o)
                d[o] += a[i] * b.layer1x1_weight[i * C + o];
#pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
            __builtin_memcpy (b.residual_out + o * b.residual_stride + t + j * step, &d[o], sizeof (V));
    }
}

#ifdef A2_HALVES_8
// Eight channels on two frame vectors with the outputs in two halves of four: eight sums, two
// frame vectors and a weight fit in sixteen registers, and each weight broadcast serves two
// multiply-adds instead of one. The first half's activations wait in memory for the 1x1, which
// needs all eight. Each frame is summed in the same order as in layerFrames.
template <int K>
__attribute__ ((always_inline)) inline void layerFramesHalves (const LayerBlock& b, int t)
{
    constexpr int C = 8, H = 4, T = 2;
    auto ld = [] (const float* p) {
        Vec v;
        __builtin_memcpy (&v, p, sizeof (Vec));
        return v;
    };
    auto sp = [] (float s) { return Vec {} + s; };

    Vec act[T][C];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half)
    {
        const int first = half * H;
        Vec acc[T][H];
#pragma GCC unroll 8
        for (int j = 0; j < T; ++j)
#pragma GCC unroll 8
            for (int o = 0; o < H; ++o)
                acc[j][o] = sp (b.conv_bias[first + o]);

        // Taps and inputs in rolled loops that step their pointers: unrolled, the compiler keeps
        // every input row's offset in memory and loads it again beside each frame vector.
        const float* w = b.conv_weight + first;
#pragma GCC unroll 1
        for (int k = 0; k < K; ++k)
        {
            const float* row = b.taps[k] + t;
#pragma GCC unroll 1
            for (int i = 0; i < C; ++i, row += b.ring_stride, w += C)
            {
                Vec x[T];
#pragma GCC unroll 8
                for (int j = 0; j < T; ++j)
                    x[j] = ld (row + j * W);
#pragma GCC unroll 8
                for (int o = 0; o < H; ++o)
                {
                    const float wv = w[o];
#pragma GCC unroll 8
                    for (int j = 0; j < T; ++j)
                        acc[j][o] += x[j] * wv;
                }
            }
        }

#pragma GCC unroll 8
        for (int j = 0; j < T; ++j)
        {
            const Vec in = ld (b.input + t + j * W);
#pragma GCC unroll 8
            for (int o = 0; o < H; ++o)
            {
                const Vec a = leaky (acc[j][o] + in * b.mixin_weight[first + o]);
                act[j][first + o] = a;
                float* h = b.head_sum + (first + o) * b.head_stride + t + j * W;
                const Vec sum = ld (h) + a;
                __builtin_memcpy (h, &sum, sizeof (Vec));
            }
        }
    }

    if (b.residual_out == nullptr)
        return;
        // The 1x1 in the same halves: each weight broadcast serves both frame vectors here too.
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half)
    {
        const int first = half * H;
        Vec d[T][H];
#pragma GCC unroll 8
        for (int j = 0; j < T; ++j)
#pragma GCC unroll 8
            for (int o = 0; o < H; ++o)
                d[j][o] = ld (b.taps[K - 1] + t + j * W + (first + o) * b.ring_stride) + b.layer1x1_bias[first + o];
#pragma GCC unroll 8
        for (int i = 0; i < C; ++i)
#pragma GCC unroll 8
            for (int o = 0; o < H; ++o)
            {
                const float wv = b.layer1x1_weight[i * C + first + o];
#pragma GCC unroll 8
                for (int j = 0; j < T; ++j)
                    d[j][o] += act[j][i] * wv;
            }
#pragma GCC unroll 8
        for (int j = 0; j < T; ++j)
#pragma GCC unroll 8
            for (int o = 0; o < H; ++o)
                __builtin_memcpy (b.residual_out + (first + o) * b.residual_stride + t + j * W, &d[j][o], sizeof (Vec));
    }
}
#endif

template <int C, int K, int T>
void layerBlock (const LayerBlock& block, int n)
{
    // A copy of its own whose address the stores cannot reach: the pointers and strides stay in
    // registers instead of being read again after every store of a tile.
    const LayerBlock b = block;
    int t = 0;
#ifdef A2_HALVES_8
    if constexpr (C == 8)
        for (; t + 2 * W <= n; t += 2 * W)
            layerFramesHalves<K> (b, t);
#endif
    if constexpr (T > 1)
        for (; t + T * W <= n; t += T * W)
            layerFrames<C, K, T, Vec> (b, t);
    for (; t + W <= n; t += W)
        layerFrames<C, K, 1, Vec> (b, t);
    if (t < n && n >= W)
    {
        // One more full-width vector, ending at the block's last frame.
        layerFrames<C, K, 1, Vec> (b, n - W, W - (n - t));
        return;
    }
    if constexpr (W > 8)
        for (; t + 8 <= n; t += 8)
            layerFrames<C, K, 1, Vec8> (b, t);
    if constexpr (W > 4)
        for (; t + 4 <= n; t += 4)
            layerFrames<C, K, 1, Vec4> (b, t);
    for (; t < n; ++t)
        layerFrames<C, K, 1, float> (b, t);
}

template <int C, int T>
void layer (const LayerBlock& b, int n)
{
    if (b.kernel_size == 15)
        layerBlock<C, 15, T> (b, n);
    else
        layerBlock<C, 6, T> (b, n);
}

template <int C, int T, typename V>
inline void headFrames (const HeadBlock& h, int t)
{
    constexpr int step = sizeof (V) / sizeof (float);
    V acc[T];
#pragma GCC unroll 8
    for (int j = 0; j < T; ++j)
        acc[j] = V {} + h.bias;

    for (int k = 0; k < kHeadTaps; ++k)
    {
        const float* tap = h.taps[k] + t;
#pragma GCC unroll 8
        for (int i = 0; i < C; ++i)
        {
            const float w = h.weight[k * C + i];
#pragma GCC unroll 8
            for (int j = 0; j < T; ++j)
            {
                V x;
                __builtin_memcpy (&x, tap + i * h.ring_stride + j * step, sizeof (V));
                acc[j] += x * w;
            }
        }
    }

#pragma GCC unroll 8
    for (int j = 0; j < T; ++j)
    {
        const V y = acc[j] * h.scale;
        __builtin_memcpy (h.output + t + j * step, &y, sizeof (V));
    }
}

template <int C, int T>
void head (const HeadBlock& h, int n)
{
    int t = 0;
    for (; t + T * W <= n; t += T * W)
        headFrames<C, T, Vec> (h, t);
    for (; t + W <= n; t += W)
        headFrames<C, 1, Vec> (h, t);
    if (t < n && n >= W)
    {
        // One more full-width vector ending at the last frame; it writes the overlapped frames again
        // with the same values.
        headFrames<C, 1, Vec> (h, n - W);
        return;
    }
    if constexpr (W > 8)
        for (; t + 8 <= n; t += 8)
            headFrames<C, 1, Vec8> (h, t);
    if constexpr (W > 4)
        for (; t + 4 <= n; t += 4)
            headFrames<C, 1, Vec4> (h, t);
    for (; t < n; ++t)
        headFrames<C, 1, float> (h, t);
}

const Kernels kernels { &layer<3, A2_TILES_3>, &layer<8, A2_TILES_8>, &head<3, A2_HEAD_TILES>,
                        &head<8, A2_HEAD_TILES> };
