#pragma once

// Pointwise (kernel size 1) convolution over channels x frames with channel groups (the depthwise
// case included) and optional bias. No history.

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

namespace nam
{
/** Position in a model's flat weight list; the blocks read from it and advance it. */
using weights_it = std::vector<float>::iterator;

/** y = W x + bias per frame. Use: construct, set_weights_, SetMaxBufferSize, then process_ per
    block and read GetOutput()'s first n columns. process_ allocates nothing for blocks up to the
    prepared size. */
class Conv1x1
{
public:
    Conv1x1() = default;

    /** Throws std::runtime_error when a count is below 1, when in or out channels are not divisible
        by groups, or when the shape is too large for any real model. */
    Conv1x1 (int in_channels, int out_channels, bool bias, int groups = 1);

    /** Reads the weights (group, output, input innermost; depthwise: one scale per channel) then the
        bias, advancing weights. Throws std::runtime_error, reading nothing past `end`, when fewer
        values remain than the layer needs. */
    void set_weights_ (weights_it& weights, weights_it end);

    /** Number of weights set_weights_ consumes. */
    int64_t get_num_weights() const;

    /** Sizes the output for blocks of up to size frames (contents left uninitialised). */
    void SetMaxBufferSize (int size);

    /** input: in channels x at least numFrames columns, any column stride. The result goes to the
        first numFrames columns of GetOutput(). A block longer than prepared grows the output
        (allocating) rather than overrunning it. */
    void process_ (const Eigen::Ref<const Eigen::MatrixXf>& input, int numFrames);

    const Eigen::MatrixXf& GetOutput() const { return output; }
    Eigen::MatrixXf& GetOutput() { return output; }

    int get_in_channels() const { return in_channels; }
    int get_out_channels() const;
    int get_num_groups() const { return num_groups; }
    bool is_depthwise_() const { return is_depthwise; }
    bool has_bias() const { return do_bias; }

    const Eigen::MatrixXf& GetWeight() const { return weight; }
    const Eigen::VectorXf& GetWeightDepthwise() const { return weight_depthwise; }
    const Eigen::VectorXf& GetBias() const { return bias; }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf weight_depthwise;
    bool is_depthwise = false;
    int channels = 0;
    int num_groups = 1;
    Eigen::VectorXf bias;
    bool do_bias = false;
    Eigen::MatrixXf output;

    int in_channels = 0;
    int out_channels = 0;

    // The dense weights again, laid out in the order process_ walks them: group, input, output.
    std::vector<float> packed_weight;
};
} // namespace nam
