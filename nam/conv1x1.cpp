/*
 * Applies one weight matrix, or one scale per channel when depthwise, to each frame independently.
 * The constructor fixes the shape and zeroes the weights, set_weights_ reads the real values and
 * builds a packed copy, and process_ writes the result to the output matrix. Since no frame
 * depends on another, nothing carries over between blocks except the output's storage. Dense
 * layers compute from the packed copy through denseGroup; depthwise layers use a plain elementwise
 * loop.
 */
#include "conv1x1.h"
#include "dense_kernel.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace nam
{
using namespace detail;

Conv1x1::Conv1x1 (int inChannels, int outChannels, bool withBias, int groups)
{
    // A zero group count would divide by zero; zero channels index out of range.
    requireAtLeastOne ("numGroups", groups);
    requireAtLeastOne ("in_channels", inChannels);
    requireAtLeastOne ("out_channels", outChannels);
    requireDivisible ("in_channels", inChannels, groups);
    requireDivisible ("out_channels", outChannels, groups);

    // Widened before multiplying: 65536 x 65536 is 2^32, more than a 32-bit int holds. Groups are
    // ignored, because the matrix is stored in full even when only its diagonal blocks are used.
    if ((int64_t) inChannels * outChannels > kMaxValues)
        throw std::runtime_error ("Conv1x1: shape too large (in_channels " + std::to_string (inChannels) + ", out_channels "
                                  + std::to_string (outChannels) + ")");

    num_groups = groups;
    do_bias = withBias;
    in_channels = inChannels;
    out_channels = outChannels;
    // Needs as many groups as inputs and as outputs. With 4 inputs, 8 outputs and 4 groups the
    // layer stays dense, with blocks of 1 input by 2 outputs.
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
        packed_weight.assign ((size_t) (outChannels * (inChannels / groups)), 0.0f);
    }

    // Without bias the vector stays empty, so later code tests do_bias before touching it.
    if (withBias)
        bias.setZero (outChannels);
}

int64_t Conv1x1::get_num_weights() const
{
    // A dense layer with 4 inputs, 6 outputs and 2 groups needs 6 x 2 = 12 values, plus 6 for the
    // bias. The lower bound of 1 keeps the division defined whatever num_groups holds.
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

        // Transposes each group block so that the outputs of one input lie side by side. With one
        // group, 3 inputs and 2 outputs, the list order w00 w01 w02 w10 w11 w12 becomes w00 w10
        // w01 w11 w02 w12. process_ reads this copy, so it has to be rebuilt whenever weight
        // changes.
        auto packed = packed_weight.begin();
        for (int g = 0; g < num_groups; ++g)
            for (int i = 0; i < inPerGroup; ++i)
                for (int o = 0; o < outPerGroup; ++o)
                    *packed++ = weight (g * outPerGroup + o, g * inPerGroup + i);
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

    // The loops below work on raw pointers without bounds checks, so a wrong shape has to be
    // caught here.
    if (input.rows() != in_channels || input.cols() < numFrames)
        throw std::invalid_argument ("Conv1x1: input of " + std::to_string (input.rows()) + " x "
                                     + std::to_string (input.cols()) + " for " + std::to_string (in_channels)
                                     + " channels and " + std::to_string (numFrames) + " frames");

    // A longer block than promised grows the output (allocating) rather than writing past it.
    if (numFrames > output.cols())
        output.resize (out_channels, numFrames);

    // Plain loops rather than a matrix product: each value is summed over its group's inputs in one
    // fixed order whatever the block length (bit-identical results for any block split), nothing
    // is allocated, and only the group blocks on the diagonal are visited.
    const int64_t xStride = input.outerStride();
    const float* const x = input.data();
    // Taken after the possible resize, which can move the storage.
    float* const out = output.data();
    const int64_t outStride = output.rows();

    if (is_depthwise)
    {
        const float* __restrict w = weight_depthwise.data();
        for (int t = 0; t < numFrames; ++t)
        {
            float* __restrict y = out + t * outStride;
            const float* __restrict xt = x + t * xStride;
            // Assigns rather than adds: there is a single tap, so old output values need no
            // clearing, and the bias pass can add to the finished product.
            for (int c = 0; c < channels; ++c)
                y[c] = w[c] * xt[c];
        }

        if (do_bias)
        {
            const float* __restrict b = bias.data();
            for (int t = 0; t < numFrames; ++t)
            {
                float* __restrict y = out + t * outStride;
                for (int c = 0; c < channels; ++c)
                    y[c] += b[c];
            }
        }
        return;
    }

    // Group g reads rows from g x inPerGroup and writes rows from g x outPerGroup. Between them
    // the groups fill every output row.
    const int inPerGroup = in_channels / num_groups;
    const int outPerGroup = out_channels / num_groups;
    for (int g = 0; g < num_groups; ++g)
    {
        DenseGroup group;
        group.x = x + g * inPerGroup;
        group.frameStride = xStride;
        // With a kernel size of 1 there is no second tap to step to.
        group.tapStride = 0;
        group.w = packed_weight.data() + (int64_t) g * inPerGroup * outPerGroup;
        group.bias = do_bias ? bias.data() + g * outPerGroup : nullptr;
        group.y = out + g * outPerGroup;
        group.outStride = outStride;
        group.numFrames = numFrames;
        group.kernelSize = 1;
        group.inputs = inPerGroup;
        group.outputs = outPerGroup;
        denseGroup (group);
    }
}
} // namespace nam
