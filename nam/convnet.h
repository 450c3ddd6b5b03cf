#pragma once

// The "ConvNet" architecture: a stack of dilated kernel-2 convolution blocks, each with an optional
// folded batch normalisation and an activation, followed by a pointwise linear head.

#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "activations.h"
#include "conv1d.h"
#include "dsp.h"
#include "registry.h"

namespace nam
{
namespace convnet
{
/** Batch normalisation in its inference form, folded at load into one gain and offset per channel. */
class BatchNorm
{
public:
    BatchNorm() = default;
    /** Reads mean, variance, weight, bias (dim values each) and epsilon. */
    BatchNorm (int dim, weights_it& weights, weights_it end);

    void process_ (Eigen::MatrixXf& x, long first_column, long end_column) const;

    Eigen::VectorXf gain;
    Eigen::VectorXf offset;
};

class ConvNetBlock
{
public:
    void set_weights_ (int in_channels, int out_channels, int dilation, bool batchnorm,
                       const activations::ActivationConfig& activation, int groups, weights_it& weights,
                       weights_it end);
    void SetMaxBufferSize (int size);
    /** input: in channels x at least numFrames columns; the result is in the first numFrames
        columns of `output`. */
    void Process (const Eigen::Ref<const Eigen::MatrixXf>& input, int numFrames);
    long get_out_channels() const { return conv.get_out_channels(); }

    Conv1D conv;
    BatchNorm batchnorm;
    bool uses_batchnorm = false;
    activations::Activation::Ptr activation;
    Eigen::MatrixXf output;
};

class Head
{
public:
    Head() = default;
    Head (int channels, int out_channels, weights_it& weights, weights_it end);

    /** output's first (end - first) columns = weight x input's columns first .. end - 1, plus bias.
        Each value is summed over the inputs in order, then the bias added, whatever the block. */
    void process_ (const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::MatrixXf& output, long first_column,
                   long end_column) const;

    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;

private:
    // The weights input by input, each input's column of outputs together, as the fixed-order
    // loop reads them.
    std::vector<float> packed;
};

/** Blocks of any length are processed without allocating: those longer than the size last
    prepared (or any before the first Reset) run in slices of the prepared size. */
class ConvNet : public Buffer
{
public:
    ConvNet (int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
             const activations::ActivationConfig& activation, std::vector<float>& weights,
             double expected_sample_rate, int groups = 1);

    void process (float** input, float** output, int num_frames) override;
    long GetPrewarmSamples() override { return prewarm_samples; }
    void SetMaxBufferSize (int size) override;

    int GetReceptiveField() const { return receptive_field; }

protected:
    void _update_buffers_ (float** input, int num_frames) override;

private:
    void prepare (int frames);
    void process_slice (float** input, float** output, int offset, int num_frames);

    std::vector<ConvNetBlock> blocks;
    Eigen::MatrixXf block_input;
    Eigen::MatrixXf head_output;
    Head head;
    long prewarm_samples = 0;
    int channels = 0;
    int prepared_frames = 0;
    std::vector<float*> slice_pointers;
};

class ConvNetConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) override;

    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;
};

ConvNetConfig parse_config_json (const json& config);
std::unique_ptr<ModelConfig> create_config (const json& config, double sample_rate);
} // namespace convnet
} // namespace nam
