#pragma once

// The general WaveNet capture: layer arrays run in sequence, each summing its layers' head
// contributions into a head convolution; the last array's head output, scaled, is the model output,
// optionally through a post-stack head. The condition signal of every layer is the model input or
// the output of a nested condition model.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "../activations.h"
#include "../conv1d.h"
#include "../conv1x1.h"
#include "../dsp.h"
#include "config.h"
#include "layer.h"

namespace nam
{
namespace wavenet
{
namespace detail
{
class LayerArray
{
public:
    explicit LayerArray (const LayerArrayParams& params);

    void SetMaxBufferSize (int size);
    void set_weights_ (weights_it& weights, weights_it end);
    int64_t get_num_weights() const;

    /** Runs the array on n frames of x (input_size rows) with condition c. GetHeadInputs() must hold
        the head sum the array starts from. Results: GetLayerOutputs() and GetHeadOutput(). */
    void Process (const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& c,
                  int n);

    Eigen::MatrixXf& GetHeadInputs() { return head_inputs; }
    const Eigen::MatrixXf& GetLayerOutputs() const { return layer_outputs; }
    const Eigen::MatrixXf& GetHeadOutput() const { return head_rechannel.GetOutput(); }
    int GetHeadIn() const { return head_in; }

    std::vector<Layer>& GetLayers() { return layers; }
    Conv1D& GetHeadRechannel() { return head_rechannel; }

private:
    Conv1x1 rechannel;
    std::vector<Layer> layers;
    Eigen::MatrixXf layer_outputs;
    Eigen::MatrixXf head_inputs;
    Conv1D head_rechannel;
    int head_in = 0;
};

/** The optional post-stack head: stages of activation then convolution. */
class Head
{
public:
    explicit Head (const HeadParams& params);

    void SetMaxBufferSize (int size);
    void set_weights_ (weights_it& weights, weights_it end);
    int64_t get_num_weights() const;

    /** Activates input in place (its first n columns) and runs the stages; the result is in
        GetOutput(). */
    void Process (Eigen::MatrixXf& input, int n);

    const Eigen::MatrixXf& GetOutput() const { return stages.back().GetOutput(); }
    std::vector<Conv1D>& GetStages() { return stages; }

private:
    std::vector<Conv1D> stages;
    std::vector<activations::Activation::Ptr> activations;
    int in_channels = 0;
    int out_channels = 0;
};
} // namespace detail

/** Built by WaveNetConfig::create and by the slimmable WaveNet. Blocks longer than the internal
    buffers are processed in sub-blocks, so `process` never allocates and never writes past its
    buffers. */
class WaveNet : public DSP
{
public:
    /** Throws std::runtime_error for inconsistent sizes and weight lists that do not fit. The model
        has a post-stack head exactly when head_params holds one. */
    WaveNet (int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
             std::optional<HeadParams> head_params, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
             double expected_sample_rate);

    void prewarm() override;
    void process (float** input, float** output, int num_frames) override;
    long GetPrewarmSamples() override { return prewarm_samples; }
    void SetPrewarmOnReset (bool value) override;
    void SetMaxBufferSize (int size) override;

    float GetHeadScale() const { return head_scale; }

    /** Frames handled per internal pass; blocks longer than this are split. */
    int GetInternalBlockSize() const { return internal_block_size; }

protected:
    virtual void process_condition_ (int num_frames);
    virtual void set_condition_array_ (float** input, int num_frames);
    virtual int get_condition_dim_() const { return num_input_channels; }

    void set_weights_ (std::vector<float>& weights);

private:
    void size_buffers_ (int frames);
    void process_block_ (float** input, float** output, int num_frames);
    template <typename Function>
    void for_each_conv_ (Function&& function);

    Eigen::MatrixXf condition_input;
    Eigen::MatrixXf condition_output;
    std::unique_ptr<DSP> condition_dsp;
    std::vector<std::vector<float>> condition_input_channels;
    std::vector<std::vector<float>> condition_output_channels;
    std::vector<float*> condition_input_pointers;
    std::vector<float*> condition_output_pointers;
    std::vector<detail::LayerArray> layer_arrays;
    float head_scale = 0.0f;
    std::unique_ptr<detail::Head> head;
    Eigen::MatrixXf head_input;
    long prewarm_samples = 0;

    int block_limit = 1; // the largest sub-block the products handle without heap packing
    int internal_block_size = 0; // frames the buffers are sized for
    std::vector<float*> input_pointers, output_pointers;
};
} // namespace wavenet
} // namespace nam
