/*
 * Turns a flat weight list into a grouped, dilated convolution and runs it over a stream block by
 * block. set_size_ fixes the shape and zeroes the weights, set_weights_ fills them, and
 * SetMaxBufferSize prepares the input ring and the output. Process then writes a block to the
 * ring, reads it back together with its past frames, sums the taps and advances the ring. Sizing
 * comes first, because the weight count, the lookback and the buffer shapes derive from it.
 * Depthwise layers keep one vector per tap; other layers keep one matrix per tap plus a packed
 * copy, and Process reads only that copy.
 */
#include "conv1d.h"
#include "dense_kernel.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace nam
{
using namespace detail;

Conv1D::Conv1D (int inChannels, int outChannels, int kernelSize, int withBias, int dilationFrames, int groups)
{
    set_size_ (inChannels, outChannels, kernelSize, withBias != 0, dilationFrames, groups);
}

void Conv1D::set_size_ (int inChannels, int outChannels, int kernelSize, bool withBias, int dilationFrames, int groups)
{
    // Every count is checked before anything changes: a bad document leaves the layer as it was.
    // A zero group count would divide by zero; zero channels, taps or dilation index out of range.
    requireAtLeastOne ("numGroups", groups);
    requireAtLeastOne ("in_channels", inChannels);
    requireAtLeastOne ("out_channels", outChannels);
    requireAtLeastOne ("kernel_size", kernelSize);
    requireAtLeastOne ("dilation", dilationFrames);
    requireDivisible ("in_channels", inChannels, groups);
    requireDivisible ("out_channels", outChannels, groups);

    // Counted as if ungrouped, because each tap's matrix is stored in full, with zeros outside the
    // group blocks. A depthwise shape meets the same limit although it stores far less.
    const int64_t kernelValues = (int64_t) kernelSize * outChannels * inChannels;
    const int64_t historyValues = (int64_t) dilationFrames * (kernelSize - 1) * inChannels;
    if (kernelValues > kMaxValues || historyValues > kMaxValues)
        throw std::runtime_error ("Conv1D: shape too large (in_channels " + std::to_string (inChannels) + ", out_channels "
                                  + std::to_string (outChannels) + ", kernel_size " + std::to_string (kernelSize)
                                  + ", dilation " + std::to_string (dilationFrames) + ")");

    num_groups = groups;
    dilation = dilationFrames;
    in_channels = inChannels;
    out_channels = outChannels;
    kernel_size = kernelSize;
    // One input and one output channel per group. A mono layer (1 in, 1 out, 1 group) qualifies
    // too and takes the elementwise path.
    is_depthwise = inChannels == groups && outChannels == groups;

    if (is_depthwise)
    {
        channels = inChannels;
        weight_depthwise.assign ((size_t) kernelSize, Eigen::VectorXf::Zero (inChannels));
        weight.clear();
        packed_weight.clear();
    }
    else
    {
        channels = 0;
        weight.assign ((size_t) kernelSize, Eigen::MatrixXf::Zero (outChannels, inChannels));
        weight_depthwise.clear();
        packed_weight.assign ((size_t) (kernelSize * outChannels * (inChannels / groups)), 0.0f);
    }

    if (withBias)
        bias.setZero (outChannels);
    else
        bias.resize (0);

    // The remembered frame must match the new channel count, and a steady state reached with the
    // old shape means nothing now.
    prewarm_sample.setZero (inChannels);
    prewarm_cached = false;
    // get_lookback() reads dilation and kernel_size, so this has to follow their assignment above.
    input_buffer.SetLookback (get_lookback());

    // A layer already in use stays usable at its new shape.
    if (max_buffer_size > 0)
        SetMaxBufferSize (max_buffer_size);
}

int64_t Conv1D::get_num_weights() const
{
    // Each output sees only its own group's inputs: 4 in, 6 out, 3 taps and 2 groups need 3 x 6 x
    // 2 = 36 values, plus 6 with bias. An empty bias vector adds nothing.
    const int64_t kernel = is_depthwise ? (int64_t) kernel_size * channels
                                        : (int64_t) kernel_size * out_channels * (in_channels / std::max (num_groups, 1));
    return kernel + bias.size();
}

void Conv1D::set_weights_ (weights_it& weights, weights_it end)
{
    // Checked up front so that a short list neither reads past its end nor half-fills the layer.
    const int64_t needed = get_num_weights();
    const int64_t remaining = std::max<int64_t> (std::distance (weights, end), 0);
    if (remaining < needed)
        throw std::runtime_error ("Conv1D: weight list too short: needs " + std::to_string (needed) + " values, "
                                  + std::to_string (remaining) + " remain");

    // A steady state cached under the old weights no longer holds. Only the flag is cleared; the
    // remembered frame stays.
    prewarm_cached = false;

    if (is_depthwise)
    {
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < kernel_size; ++k)
                weight_depthwise[(size_t) k](c) = *weights++;
    }
    else
    {
        const int inPerGroup = in_channels / num_groups;
        const int outPerGroup = out_channels / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (int o = 0; o < outPerGroup; ++o)
                for (int i = 0; i < inPerGroup; ++i)
                    for (int k = 0; k < kernel_size; ++k)
                        weight[(size_t) k](g * outPerGroup + o, g * inPerGroup + i) = *weights++;

        // The list has taps innermost, the packed copy has outputs innermost. With one group, 2
        // inputs, 2 outputs and 2 taps, list value 1 (output 0, input 0, tap 1) lands at packed
        // index 4, and list value 4 (output 1, input 0, tap 0) at index 1. Changing weight without
        // redoing this step would not change what Process computes.
        auto packed = packed_weight.begin();
        for (int g = 0; g < num_groups; ++g)
            for (int k = 0; k < kernel_size; ++k)
                for (int i = 0; i < inPerGroup; ++i)
                    for (int o = 0; o < outPerGroup; ++o)
                        *packed++ = weight[(size_t) k](g * outPerGroup + o, g * inPerGroup + i);
    }

    for (Eigen::Index o = 0; o < bias.size(); ++o)
        bias (o) = *weights++;
}

void Conv1D::set_size_and_weights_ (int inChannels, int outChannels, int kernelSize, int dilationFrames, bool withBias,
                                    int groups, weights_it& weights, weights_it end)
{
    set_size_ (inChannels, outChannels, kernelSize, withBias, dilationFrames, groups);
    set_weights_ (weights, end);
}

long Conv1D::get_kernel_size() const { return kernel_size; }

// Taken from the stored weights, so a default-constructed layer reports 0.
int Conv1D::get_in_channels() const { return is_depthwise ? channels : (weight.empty() ? 0 : (int) weight.front().cols()); }

int Conv1D::get_out_channels() const { return is_depthwise ? channels : (weight.empty() ? 0 : (int) weight.front().rows()); }

int64_t Conv1D::get_lookback() const { return kernel_size > 0 ? (int64_t) dilation * (kernel_size - 1) : 0; }

void Conv1D::SetMaxBufferSize (int size)
{
    // A negative size counts as 0, which ensure_capacity reads as not yet prepared.
    max_buffer_size = std::max (size, 0);
    input_buffer.SetLookback (get_lookback());
    input_buffer.Reset (in_channels, max_buffer_size);
    output.setZero (out_channels, max_buffer_size);
}

void Conv1D::ensure_capacity (int numFrames)
{
    if (numFrames <= max_buffer_size)
        return;

    // The ring has not been given its channel count yet, so it needs the full setup rather than
    // just a larger output.
    if (max_buffer_size == 0)
    {
        SetMaxBufferSize (numFrames);
        return;
    }

    // A longer block than promised: grow the output; the ring grows itself and keeps the history.
    output.setZero (out_channels, numFrames);
    max_buffer_size = numFrames;
}

void Conv1D::Process (const Eigen::Ref<const Eigen::MatrixXf>& input, int numFrames)
{
    if (numFrames <= 0 || kernel_size == 0)
        return;

    // Thrown before the ring is touched, so a rejected block leaves the history as it was.
    if (input.rows() != in_channels || input.cols() < numFrames)
        throw std::invalid_argument ("Conv1D: input of " + std::to_string (input.rows()) + " x "
                                     + std::to_string (input.cols()) + " for " + std::to_string (in_channels)
                                     + " channels and " + std::to_string (numFrames) + " frames");

    ensure_capacity (numFrames);
    input_buffer.Write (input, numFrames);

    // Plain loops rather than matrix products: each output value is summed in one fixed order
    // (tap, then input channel, then bias) whatever the block length, so splitting a stream into
    // blocks of any sizes gives bit-identical results, and nothing is allocated. Only the group
    // blocks on the diagonal are visited.
    const int outRows = (int) output.rows();
    // Fetched after ensure_capacity, which may have moved the output's storage.
    float* const out = output.data();
    // Column 0 lies get_lookback() frames before the block's first frame. With 3 taps and dilation
    // 4 that is 8 frames back.
    const auto oldest = input_buffer.Read (numFrames, get_lookback());

    if (is_depthwise)
    {
        // The taps below add into the output, so the previous block's values have to go first.
        std::fill (out, out + (int64_t) outRows * numFrames, 0.0f);
        for (int k = 0; k < kernel_size; ++k)
        {
            // Tap k starts k x dilation columns in. With 3 taps and dilation 4, frame t reads
            // columns t, t + 4 and t + 8, which are the input at t - 8, t - 4 and t.
            const float* const x = oldest.data() + (int64_t) k * dilation * oldest.outerStride();
            const float* __restrict w = weight_depthwise[(size_t) k].data();
            for (int t = 0; t < numFrames; ++t)
            {
                float* __restrict y = out + (int64_t) t * outRows;
                const float* __restrict xt = x + t * oldest.outerStride();
                for (int c = 0; c < channels; ++c)
                    y[c] += w[c] * xt[c];
            }
        }

        // Added after all taps, in a pass of its own, to keep the summation order described above.
        if (bias.size() > 0)
        {
            const float* __restrict b = bias.data();
            for (int t = 0; t < numFrames; ++t)
            {
                float* __restrict y = out + (int64_t) t * outRows;
                for (int c = 0; c < outRows; ++c)
                    y[c] += b[c];
            }
        }
    }
    else
    {
        const int inPerGroup = in_channels / num_groups;
        const int outPerGroup = out_channels / num_groups;
        for (int g = 0; g < num_groups; ++g)
        {
            DenseGroup group;
            group.x = oldest.data() + g * inPerGroup;
            group.frameStride = oldest.outerStride();
            group.tapStride = (int64_t) dilation * oldest.outerStride();
            // Skips the packed blocks of earlier groups. With 3 taps, 2 inputs and 3 outputs per
            // group, group 1 starts at value 18.
            group.w = packed_weight.data() + (int64_t) g * kernel_size * inPerGroup * outPerGroup;
            group.bias = bias.size() > 0 ? bias.data() + g * outPerGroup : nullptr;
            group.y = out + g * outPerGroup;
            group.outStride = outRows;
            group.numFrames = numFrames;
            group.kernelSize = kernel_size;
            group.inputs = inPerGroup;
            group.outputs = outPerGroup;
            denseGroup (group);
        }
    }

    // Comes last, because Read above must still see the position at which Write placed this block.
    input_buffer.Advance (numFrames);
}

void Conv1D::CacheStateAsPrewarmed()
{
    input_buffer.CacheLastWrittenSample (prewarm_sample);
    prewarm_cached = true;
}

// After set_size_ and before anything is cached the remembered frame is zero, so the history is
// filled with silence.
void Conv1D::PrewarmFromCache() { input_buffer.FillWithSample (prewarm_sample); }
} // namespace nam
