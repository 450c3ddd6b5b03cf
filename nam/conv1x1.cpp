#include "conv1x1.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
// Far beyond any real capture, small enough that a hostile document is refused before it can ask
// for gigabytes.
constexpr int64_t kMaxValues = int64_t { 1 } << 26;

void requireAtLeastOne (const char* name, int value)
{
    if (value < 1)
        throw std::runtime_error (std::string (name) + " (" + std::to_string (value) + ") must be at least 1");
}

void requireDivisible (const char* name, int channels, int groups)
{
    if (channels % groups != 0)
        throw std::runtime_error (std::string (name) + " (" + std::to_string (channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
}
} // namespace

Conv1x1::Conv1x1 (int inChannels, int outChannels, bool withBias, int groups)
{
    // A zero group count would divide by zero; zero channels index out of range.
    requireAtLeastOne ("numGroups", groups);
    requireAtLeastOne ("in_channels", inChannels);
    requireAtLeastOne ("out_channels", outChannels);
    requireDivisible ("in_channels", inChannels, groups);
    requireDivisible ("out_channels", outChannels, groups);

    if ((int64_t) inChannels * outChannels > kMaxValues)
        throw std::runtime_error ("Conv1x1: shape too large (in_channels " + std::to_string (inChannels) + ", out_channels "
                                  + std::to_string (outChannels) + ")");

    num_groups = groups;
    do_bias = withBias;
    in_channels = inChannels;
    out_channels = outChannels;
    is_depthwise = inChannels == groups && outChannels == groups;

    if (is_depthwise)
    {
        channels = inChannels;
        weight_depthwise.setZero (inChannels);
        weight.resize (0, 0);
    }
    else
    {
        channels = 0;
        weight.setZero (outChannels, inChannels);
    }

    if (withBias)
        bias.setZero (outChannels);
}

int64_t Conv1x1::get_num_weights() const
{
    const int64_t kernel = is_depthwise ? (int64_t) channels : (int64_t) out_channels * (in_channels / std::max (num_groups, 1));
    return kernel + (do_bias ? out_channels : 0);
}

int Conv1x1::get_out_channels() const { return is_depthwise ? channels : (int) weight.rows(); }

void Conv1x1::set_weights_ (weights_it& weights, weights_it end)
{
    // Checked up front so that a short list neither reads past its end nor half-fills the layer.
    const int64_t needed = get_num_weights();
    const int64_t remaining = std::max<int64_t> (std::distance (weights, end), 0);
    if (remaining < needed)
        throw std::runtime_error ("Conv1x1: weight list too short: needs " + std::to_string (needed) + " values, "
                                  + std::to_string (remaining) + " remain");

    if (is_depthwise)
    {
        for (int c = 0; c < channels; ++c)
            weight_depthwise (c) = *weights++;
    }
    else
    {
        const int inPerGroup = in_channels / num_groups;
        const int outPerGroup = out_channels / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (int o = 0; o < outPerGroup; ++o)
                for (int i = 0; i < inPerGroup; ++i)
                    weight (g * outPerGroup + o, g * inPerGroup + i) = *weights++;
    }

    if (do_bias)
        for (int o = 0; o < out_channels; ++o)
            bias (o) = *weights++;
}

void Conv1x1::SetMaxBufferSize (int size) { output.resize (out_channels, std::max (size, 0)); }

void Conv1x1::process_ (const Eigen::Ref<const Eigen::MatrixXf>& input, int numFrames)
{
    if (numFrames <= 0)
        return;

    if (input.rows() != in_channels || input.cols() < numFrames)
        throw std::invalid_argument ("Conv1x1: input of " + std::to_string (input.rows()) + " x "
                                     + std::to_string (input.cols()) + " for " + std::to_string (in_channels)
                                     + " channels and " + std::to_string (numFrames) + " frames");

    // A longer block than promised grows the output (allocating) rather than writing past it.
    if (numFrames > output.cols())
        output.resize (out_channels, numFrames);

    // Plain loops rather than a matrix product: each value is summed over its group's inputs in one
    // fixed order whatever the block length (bit-identical results for any block split), nothing
    // is allocated, and the zero blocks outside the group diagonal are skipped.
    const int64_t xStride = input.outerStride();
    const float* const x = input.data();
    float* const out = output.data();

    if (is_depthwise)
    {
        const float* __restrict w = weight_depthwise.data();
        for (int t = 0; t < numFrames; ++t)
        {
            float* __restrict y = out + (int64_t) t * out_channels;
            const float* __restrict xt = x + t * xStride;
            for (int c = 0; c < channels; ++c)
                y[c] = w[c] * xt[c];
        }
    }
    else
    {
        const int inPerGroup = in_channels / num_groups;
        const int outPerGroup = out_channels / num_groups;
        const float* const w = weight.data();
        for (int t = 0; t < numFrames; ++t)
        {
            float* const y = out + (int64_t) t * out_channels;
            const float* const xt = x + t * xStride;
            std::fill (y, y + out_channels, 0.0f);
            for (int g = 0; g < num_groups; ++g)
            {
                float* __restrict yg = y + g * outPerGroup;
                for (int i = g * inPerGroup; i < (g + 1) * inPerGroup; ++i)
                {
                    const float xv = xt[i];
                    const float* __restrict wi = w + (int64_t) i * out_channels + g * outPerGroup;
                    for (int o = 0; o < outPerGroup; ++o)
                        yg[o] += wi[o] * xv;
                }
            }
        }
    }

    if (do_bias)
    {
        const float* __restrict b = bias.data();
        for (int t = 0; t < numFrames; ++t)
        {
            float* __restrict y = out + (int64_t) t * out_channels;
            for (int o = 0; o < out_channels; ++o)
                y[o] += b[o];
        }
    }
}
} // namespace nam
