#pragma once

// The dense inner loop shared by the convolutions, and the shape checks they share. Internal to the
// model runtime.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

namespace nam::detail
{
// Far beyond any real capture, small enough that sizes computed from it never overflow and that a
// hostile document is refused before it can ask for gigabytes.
inline constexpr int64_t kMaxValues = int64_t { 1 } << 26;

inline void requireAtLeastOne (const char* name, int value)
{
    if (value < 1)
        throw std::runtime_error (std::string (name) + " (" + std::to_string (value) + ") must be at least 1");
}

inline void requireDivisible (const char* name, int channels, int groups)
{
    if (channels % groups != 0)
        throw std::runtime_error (std::string (name) + " (" + std::to_string (channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
}

// One group of a dense layer over a run of frames. For each frame the group's outputs are summed
// over taps, then inputs, then the bias is added: one fixed order per value whatever the block
// length, so a stream split into blocks of any sizes gives bit-identical results. The weights are
// packed in exactly that walking order.
struct DenseGroup
{
    const float* x; // the group's first input channel, oldest tap, first frame
    int64_t frameStride; // floats from one frame to the next
    int64_t tapStride; // floats from one tap to the next (dilation frames)
    const float* w; // the group's packed weights: tap, input, output
    const float* bias; // the group's bias, or null
    float* y; // the group's first output channel, first frame
    int64_t outStride;
    int numFrames, kernelSize, inputs, outputs;
};

// With the group's output count known at compile time the sums stay in registers.
template <int Outputs>
inline void denseGroupFixed (const DenseGroup& a)
{
    using Column = Eigen::Matrix<float, Outputs, 1>;
    for (int t = 0; t < a.numFrames; ++t)
    {
        Column acc = Column::Zero();
        const float* w = a.w;
        const float* xt = a.x + t * a.frameStride;
        for (int k = 0; k < a.kernelSize; ++k, xt += a.tapStride)
            for (int i = 0; i < a.inputs; ++i, w += Outputs)
                acc.noalias() += Eigen::Map<const Column> (w) * xt[i];

        if (a.bias != nullptr)
            acc.noalias() += Eigen::Map<const Column> (a.bias);

        Eigen::Map<Column> (a.y + t * a.outStride) = acc;
    }
}

inline void denseGroupAny (const DenseGroup& a)
{
    const int outputs = a.outputs;
    for (int t = 0; t < a.numFrames; ++t)
    {
        float* __restrict y = a.y + t * a.outStride;
        std::fill (y, y + outputs, 0.0f);

        const float* __restrict w = a.w;
        const float* xt = a.x + t * a.frameStride;
        for (int k = 0; k < a.kernelSize; ++k, xt += a.tapStride)
            for (int i = 0; i < a.inputs; ++i, w += outputs)
            {
                const float xv = xt[i];
                for (int o = 0; o < outputs; ++o)
                    y[o] += w[o] * xv;
            }

        if (a.bias != nullptr)
            for (int o = 0; o < outputs; ++o)
                y[o] += a.bias[o];
    }
}

inline void denseGroup (const DenseGroup& a)
{
    switch (a.outputs)
    {
        case 1: denseGroupFixed<1> (a); break;
        case 2: denseGroupFixed<2> (a); break;
        case 3: denseGroupFixed<3> (a); break;
        case 4: denseGroupFixed<4> (a); break;
        case 6: denseGroupFixed<6> (a); break;
        case 8: denseGroupFixed<8> (a); break;
        case 12: denseGroupFixed<12> (a); break;
        case 16: denseGroupFixed<16> (a); break;
        case 20: denseGroupFixed<20> (a); break;
        case 24: denseGroupFixed<24> (a); break;
        case 32: denseGroupFixed<32> (a); break;
        case 48: denseGroupFixed<48> (a); break;
        case 64: denseGroupFixed<64> (a); break;
        default: denseGroupAny (a); break;
    }
}
} // namespace nam::detail
