/*
 * Collapses a signal of 2 x channels rows into channels rows, one column at a time, with the
 * bottom half steering how much of the top half gets through. Each apply copies the halves of a
 * column into member vectors before writing, so one instance must not run two calls at once.
 */
#include "gating.h"

#include <stdexcept>
#include <utility>

namespace nam
{
namespace gating_activations
{
GatingActivation::GatingActivation (activations::Activation::Ptr primary_, activations::Activation::Ptr secondary_,
                                    int channels_)
    : primary (std::move (primary_)),
      secondary (std::move (secondary_)),
      channels (channels_)
{
    if (channels <= 0)
        throw std::invalid_argument ("GatingActivation: number of input channels must be positive");
    top.setZero (channels);
    bottom.setZero (channels);
}

void GatingActivation::apply (const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output)
{
    for (Eigen::Index t = 0; t < input.cols(); ++t)
    {
        top = input.col (t).head (channels);
        primary->apply (top.data(), channels);
        bottom = input.col (t).segment (channels, channels);
        secondary->apply (bottom.data(), channels);
        // An activated top value of 0.5 and a bottom value of 0.8 after its own activation give
        // 0.4.
        output.col (t) = top.cwiseProduct (bottom);
    }
}

//==============================================================================
BlendingActivation::BlendingActivation (activations::Activation::Ptr primary_,
                                        activations::Activation::Ptr secondary_, int channels_)
    : primary (std::move (primary_)),
      secondary (std::move (secondary_)),
      channels (channels_)
{
    // A count below 1 would leave the scratch vectors unusable; refuse it like the gate does.
    if (channels <= 0)
        throw std::invalid_argument ("BlendingActivation: number of input channels must be positive");
    raw.setZero (channels);
    activated.setZero (channels);
    alpha.setZero (channels);
}

void BlendingActivation::apply (const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output)
{
    for (Eigen::Index t = 0; t < input.cols(); ++t)
    {
        raw = input.col (t).head (channels);
        // The activation overwrites its argument, so raw keeps the untouched values for the mix
        // below.
        activated = raw;
        primary->apply (activated.data(), channels);
        alpha = input.col (t).segment (channels, channels);
        secondary->apply (alpha.data(), channels);
        // With alpha 0.25, activated 0.8 and raw 2.0 the result is 0.2 + 1.5 = 1.7. Nothing clamps
        // alpha, so a secondary activation that leaves the range 0 to 1 extrapolates.
        output.col (t) = alpha.cwiseProduct (activated) + (1.0f - alpha.array()).matrix().cwiseProduct (raw);
    }
}
} // namespace gating_activations
} // namespace nam
