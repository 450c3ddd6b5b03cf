#pragma once

// The two two-half activations of a WaveNet layer: gating (activated top half times the secondary
// activation of the bottom half) and blending (a mix of the activated and the raw top half, weighted
// by the secondary activation of the bottom half).

#include <Eigen/Dense>

#include "../activations.h"

namespace nam
{
namespace gating_activations
{
/** out = primary(top) * secondary(bottom), one column at a time. out may be the top half of the
    input itself: each column is copied before it is written. */
class GatingActivation
{
public:
    /** Throws std::invalid_argument when channels <= 0. */
    GatingActivation (activations::Activation::Ptr primary, activations::Activation::Ptr secondary, int channels);

    /** input: 2 x channels rows; output: channels rows and as many columns as input. */
    void apply (const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output);

private:
    activations::Activation::Ptr primary, secondary;
    int channels;
    Eigen::VectorXf top, bottom;
};

/** out = alpha * primary(top) + (1 - alpha) * top with alpha = secondary(bottom), one column at a
    time; out may be the top half of the input itself. */
class BlendingActivation
{
public:
    /** Throws std::invalid_argument when channels <= 0. */
    BlendingActivation (activations::Activation::Ptr primary, activations::Activation::Ptr secondary, int channels);

    void apply (const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output);

private:
    activations::Activation::Ptr primary, secondary;
    int channels;
    Eigen::VectorXf raw, activated, alpha;
};
} // namespace gating_activations
} // namespace nam
