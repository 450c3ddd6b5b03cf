#pragma once

// Causal dilated 1-D convolution over channels x frames, with channel groups (the depthwise case
// included) and optional bias. Keeps its own input history, so blocks of any length up to the
// prepared size follow one another seamlessly.

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "ring_buffer.h"

namespace nam
{
/** Position in a model's flat weight list; the blocks read from it and advance it. */
using weights_it = std::vector<float>::iterator;

/** y[t] = sum over taps k of W_k x[t - dilation (K - 1 - k)] + bias: tap 0 meets the oldest frame,
    the last tap the current one.

    Use: construct (or set_size_), set_weights_, SetMaxBufferSize, then Process per block and read
    GetOutput()'s first n columns. Process allocates nothing for blocks up to the prepared size. */
class Conv1D
{
public:
    Conv1D() = default;

    /** bias is a flag (non-zero: with bias). Throws std::runtime_error for bad shapes. */
    Conv1D (int in_channels, int out_channels, int kernel_size, int bias, int dilation, int groups = 1);

    /** Throws std::runtime_error when a count is below 1, when in or out channels are not divisible
        by groups, or when the shape is too large for any real model. */
    void set_size_ (int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups = 1);

    /** Reads the kernel (group, output, input, tap innermost; depthwise: channel, tap) then the
        bias, advancing weights. Throws std::runtime_error, reading nothing past `end`, when fewer
        values remain than the layer needs. */
    void set_weights_ (weights_it& weights, weights_it end);

    /** Note the order: dilation before bias. */
    void set_size_and_weights_ (int in_channels, int out_channels, int kernel_size, int dilation, bool bias,
                                int groups, weights_it& weights, weights_it end);

    /** Number of weights set_weights_ consumes for the current shape. */
    int64_t get_num_weights() const;

    /** Sizes the history and the output for blocks of up to size frames and clears the history. */
    void SetMaxBufferSize (int size);

    /** input: in channels x at least numFrames columns (any column stride). The result goes to the
        first numFrames columns of GetOutput(). A block longer than prepared grows the buffers
        (allocating) rather than overrunning them. */
    void Process (const Eigen::Ref<const Eigen::MatrixXf>& input, int numFrames);

    const Eigen::MatrixXf& GetOutput() const { return output; }
    Eigen::MatrixXf& GetOutput() { return output; }

    long get_kernel_size() const;
    int get_in_channels() const;
    int get_out_channels() const;
    int get_dilation() const { return dilation; }
    int get_num_groups() const { return num_groups; }
    bool is_depthwise_() const { return is_depthwise; }
    bool has_bias() const { return bias.size() > 0; }
    int GetMaxBufferSize() const { return max_buffer_size; }

    /** Frames of history the convolution looks back over: dilation x (kernel size - 1). */
    int64_t get_lookback() const;

    /** Remembers the last frame taken in as the steady state reached by prewarming. */
    void CacheStateAsPrewarmed();
    /** Fills the whole history with the remembered frame (whether or not one was cached). */
    void PrewarmFromCache();
    bool IsPrewarmCached() const { return prewarm_cached; }

    const std::vector<Eigen::MatrixXf>& GetWeight() const { return weight; }
    const std::vector<Eigen::VectorXf>& GetWeightDepthwise() const { return weight_depthwise; }
    const Eigen::VectorXf& GetBias() const { return bias; }
    const RingBuffer& GetInputBuffer() const { return input_buffer; }

private:
    void ensure_capacity (int numFrames);

    std::vector<Eigen::MatrixXf> weight;
    std::vector<Eigen::VectorXf> weight_depthwise;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int num_groups = 1;
    RingBuffer input_buffer;
    Eigen::VectorXf prewarm_sample;
    bool prewarm_cached = false;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;

    int in_channels = 0;
    int out_channels = 0;
    int kernel_size = 0;

    // The dense kernel again, laid out in the order Process walks it: group, tap, input, output.
    std::vector<float> packed_weight;
};
} // namespace nam
