#pragma once

// One residual layer of a WaveNet layer array: a dilated causal convolution of the residual
// signal plus a pointwise mix-in of the condition, activated plainly, gated or blended, giving the
// next layer's input and this layer's contribution to the array's head sum. Up to eight FiLM
// points modulate intermediate signals with the condition.

#include <cstdint>
#include <memory>

#include <Eigen/Dense>

#include "../activations.h"
#include "../conv1d.h"
#include "../conv1x1.h"
#include "config.h"
#include "film.h"
#include "gating.h"

namespace nam
{
namespace wavenet
{
namespace detail
{
class Layer
{
public:
    /** Throws std::invalid_argument for the inconsistent settings a layer cannot run with. */
    explicit Layer (const LayerParams& params);

    Layer (Layer&&) = default;
    Layer& operator= (Layer&&) = default;
    Layer (const Layer&) = delete;
    Layer& operator= (const Layer&) = delete;

    void SetMaxBufferSize (int size);
    void set_weights_ (weights_it& weights, weights_it end);
    int64_t get_num_weights() const;

    /** x: channels rows, c: condition_size rows, both with at least n columns. Results are left in
        GetNextInput() and GetHeadOutput(). Allocates nothing for n up to the prepared size. */
    void Process (const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& c, int n);

    const Eigen::MatrixXf& GetNextInput() const { return next_input; }

    /** This layer's head contribution (head_in rows) in its first n columns. */
    Eigen::Ref<const Eigen::MatrixXf> GetHeadOutput() const;

    Conv1D& GetConv() { return conv; }
    const Conv1D& GetConv() const { return conv; }

    /** The combinations of settings the constructor refuses, checked without building anything.
        An unsupported activation is found only when the constructor looks it up. */
    static void validate (const LayerParams& params);

private:
    Conv1D conv;
    Conv1x1 input_mixin;
    std::unique_ptr<Conv1x1> layer1x1;
    std::unique_ptr<Conv1x1> head1x1;
    Eigen::MatrixXf z;
    Eigen::MatrixXf next_input;
    Eigen::MatrixXf head_output;
    activations::Activation::Ptr activation;
    GatingMode gating_mode = GatingMode::NONE;
    int bottleneck = 0;
    bool head_output_is_z = false;
    std::unique_ptr<gating_activations::GatingActivation> gating;
    std::unique_ptr<gating_activations::BlendingActivation> blending;
    std::unique_ptr<FiLM> conv_pre_film;
    std::unique_ptr<FiLM> conv_post_film;
    std::unique_ptr<FiLM> input_mixin_pre_film;
    std::unique_ptr<FiLM> input_mixin_post_film;
    std::unique_ptr<FiLM> activation_pre_film;
    std::unique_ptr<FiLM> activation_post_film;
    std::unique_ptr<FiLM> layer1x1_post_film;
    std::unique_ptr<FiLM> head1x1_post_film;
};
} // namespace detail
} // namespace wavenet
} // namespace nam
