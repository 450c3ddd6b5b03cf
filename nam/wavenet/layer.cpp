/*
 * Builds and runs one residual layer. The constructor creates only the optional stages its
 * settings ask for and leaves the others null, which is what the remaining methods test to skip
 * them. Process sums the convolved input and the mixed-in condition into z, activates z in place
 * and derives the next layer's input and the head contribution from it. Weights must be loaded and
 * buffers sized before Process runs, and n must not exceed the prepared size.
 */
#include "layer.h"

#include <stdexcept>
#include <string>

namespace nam
{
namespace wavenet
{
namespace detail
{
namespace
{
// Gated and blended layers need two rows per bottleneck channel, one for the signal and one for
// its control: bottleneck 8 makes conv, input_mixin and z 16 rows high.
int gatingFactor (GatingMode mode) { return mode == GatingMode::NONE ? 1 : 2; }

std::unique_ptr<FiLM> makeFiLM (const FiLMParams& params, int conditionSize, int dim)
{
    if (! params.active)
        return nullptr;
    return std::make_unique<FiLM> (conditionSize, dim, params.shift, params.groups);
}

// The text in what tells the two lookups apart in the error message.
activations::Activation::Ptr lookUp (const activations::ActivationConfig& config, const char* what)
{
    auto result = activations::Activation::get_activation (config);
    // An empty instance would only fail later, on the audio thread.
    if (result == nullptr)
        throw std::invalid_argument (std::string ("WaveNet layer: unsupported ") + what);
    return result;
}
} // namespace

void Layer::validate (const LayerParams& p)
{
    // With layer1x1 off, channels 16 and bottleneck 8 are refused, while 16 and 16 pass.
    if (! p.layer1x1.active)
    {
        if (p.bottleneck != p.channels)
            throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (p.bottleneck)
                                         + ") must equal channels (" + std::to_string (p.channels) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    // The constructor creates this FiLM only together with head1x1, so without this check the
    // setting would be dropped silently.
    if (! p.head1x1.active && p.head1x1_post_film.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");
}

// The two outputs are added row by row, so both convolutions get the same output height. Only conv
// has a bias, which serves the sum.
Layer::Layer (const LayerParams& p)
    : conv (p.channels, p.bottleneck * gatingFactor (p.gating_mode), p.kernel_size, 1, p.dilation, p.groups_input),
      input_mixin (p.condition_size, p.bottleneck * gatingFactor (p.gating_mode), false, p.groups_input_mixin)
{
    activation = lookUp (p.activation, "activation");
    gating_mode = p.gating_mode;
    bottleneck = p.bottleneck;

    // The activation is looked up first, so an unsupported one is reported ahead of any
    // inconsistency found here.
    validate (p);
    if (p.layer1x1.active)
        layer1x1 = std::make_unique<Conv1x1> (p.bottleneck, p.channels, true, p.layer1x1.groups);
    if (p.head1x1.active)
        head1x1 = std::make_unique<Conv1x1> (p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);

    // An ungated z has exactly bottleneck rows and can serve as the head output itself, which
    // saves a copy per block. With gating z is twice as high, so its signal half has to be copied
    // out.
    head_output_is_z = gating_mode == GatingMode::NONE && head1x1 == nullptr;

    // The secondary activation is looked up only in the two modes that use it; an ungated layer
    // ignores that setting.
    if (gating_mode == GatingMode::GATED)
        gating = std::make_unique<gating_activations::GatingActivation> (
            activation, lookUp (p.secondary_activation, "secondary activation"), bottleneck);
    else if (gating_mode == GatingMode::BLENDED)
        blending = std::make_unique<gating_activations::BlendingActivation> (
            activation, lookUp (p.secondary_activation, "secondary activation"), bottleneck);

    // Each FiLM is as wide as the signal at its point. For a gated bottleneck of 8 that is 16 rows
    // up to the activation and 8 after it.
    const int g = gatingFactor (gating_mode);
    const int cc = p.condition_size;
    conv_pre_film = makeFiLM (p.conv_pre_film, cc, p.channels);
    conv_post_film = makeFiLM (p.conv_post_film, cc, bottleneck * g);
    // Here the condition is modulated by itself, so both sizes are condition_size.
    input_mixin_pre_film = makeFiLM (p.input_mixin_pre_film, cc, cc);
    input_mixin_post_film = makeFiLM (p.input_mixin_post_film, cc, bottleneck * g);
    activation_pre_film = makeFiLM (p.activation_pre_film, cc, bottleneck * g);
    activation_post_film = makeFiLM (p.activation_post_film, cc, bottleneck);
    if (layer1x1 != nullptr)
        layer1x1_post_film = makeFiLM (p.layer1x1_post_film, cc, p.channels);
    if (head1x1 != nullptr)
        head1x1_post_film = makeFiLM (p.head1x1_post_film, cc, p.head1x1.out_channels);
}

void Layer::SetMaxBufferSize (int size)
{
    conv.SetMaxBufferSize (size);
    input_mixin.SetMaxBufferSize (size);
    // z and next_input start with undefined contents; Process writes their first n columns before
    // reading them.
    z.resize (conv.get_out_channels(), size);
    if (layer1x1 != nullptr)
        layer1x1->SetMaxBufferSize (size);
    next_input.resize (conv.get_in_channels(), size);
    head_output.setZero (head1x1 != nullptr ? head1x1->get_out_channels() : bottleneck, size);
    if (head1x1 != nullptr)
        head1x1->SetMaxBufferSize (size);

    for (auto* film : { conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
                        input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
                        layer1x1_post_film.get(), head1x1_post_film.get() })
        if (film != nullptr)
            film->SetMaxBufferSize (size);
}

void Layer::set_weights_ (weights_it& weights, weights_it end)
{
    // The stages share one iterator and each advances it, so this order is the layout of the
    // weight list. Swapping two stages keeps the total count and would load wrong values without
    // an error.
    conv.set_weights_ (weights, end);
    input_mixin.set_weights_ (weights, end);
    if (layer1x1 != nullptr)
        layer1x1->set_weights_ (weights, end);
    if (head1x1 != nullptr)
        head1x1->set_weights_ (weights, end);

    for (auto* film : { conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
                        input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
                        layer1x1_post_film.get(), head1x1_post_film.get() })
        if (film != nullptr)
            film->set_weights_ (weights, end);
}

// Has to cover the same stages as set_weights_, because the model compares the total with the list
// before reading any of it.
int64_t Layer::get_num_weights() const
{
    int64_t count = conv.get_num_weights() + input_mixin.get_num_weights();
    if (layer1x1 != nullptr)
        count += layer1x1->get_num_weights();
    if (head1x1 != nullptr)
        count += head1x1->get_num_weights();

    for (auto* film : { conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
                        input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
                        layer1x1_post_film.get(), head1x1_post_film.get() })
        if (film != nullptr)
            count += film->get_num_weights();
    return count;
}

// Both branches return a view into a member, so its contents change with the next Process call.
Eigen::Ref<const Eigen::MatrixXf> Layer::GetHeadOutput() const
{
    if (head_output_is_z)
        return z;
    return head_output;
}

void Layer::Process (const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& c, int n)
{
    if (n <= 0)
        return;

    // The modulated signal goes to a separate buffer because x is still needed unchanged for the
    // residual sum at the end.
    if (conv_pre_film != nullptr)
    {
        conv_pre_film->Process (x, c, n);
        conv.Process (conv_pre_film->GetOutput(), n);
    }
    else
    {
        conv.Process (x, n);
    }

    if (conv_post_film != nullptr)
        conv_post_film->Process_ (conv.GetOutput(), c, n);

    if (input_mixin_pre_film != nullptr)
    {
        // Not in place either: the later FiLM points and the following layers read the same
        // condition.
        input_mixin_pre_film->Process (c, c, n);
        input_mixin.process_ (input_mixin_pre_film->GetOutput(), n);
    }
    else
    {
        input_mixin.process_ (c, n);
    }

    if (input_mixin_post_film != nullptr)
        input_mixin_post_film->Process_ (input_mixin.GetOutput(), c, n);

    z.leftCols (n).noalias() = conv.GetOutput().leftCols (n) + input_mixin.GetOutput().leftCols (n);

    if (activation_pre_film != nullptr)
        activation_pre_film->Process_ (z, c, n);

    switch (gating_mode)
    {
        case GatingMode::NONE:
            activation->apply (z.leftCols (n));
            break;
        case GatingMode::GATED:
            // Input and output overlap on purpose. The result replaces the top half of z, and the
            // bottom half is not read again in this block.
            gating->apply (z.leftCols (n), z.topRows (bottleneck).leftCols (n));
            break;
        case GatingMode::BLENDED:
            blending->apply (z.leftCols (n), z.topRows (bottleneck).leftCols (n));
            break;
    }

    // From here on only the top `bottleneck` rows of z (all of them without gating) are the signal.
    auto activated = z.topRows (bottleneck);

    if (activation_post_film != nullptr)
        activation_post_film->Process_ (activated, c, n);

    if (layer1x1 != nullptr)
    {
        layer1x1->process_ (activated, n);
        if (layer1x1_post_film != nullptr)
            layer1x1_post_film->Process_ (layer1x1->GetOutput(), c, n);
    }

    // Three cases: head1x1 supplies the head output, a gated or blended layer copies its signal
    // half, and an ungated layer copies nothing because GetHeadOutput hands out z.
    if (head1x1 != nullptr)
    {
        head1x1->process_ (activated, n);
        if (head1x1_post_film != nullptr)
            head1x1_post_film->Process_ (head1x1->GetOutput(), c, n);
        head_output.leftCols (n) = head1x1->GetOutput().leftCols (n);
    }
    else if (gating_mode != GatingMode::NONE)
    {
        head_output.leftCols (n) = activated.leftCols (n);
    }

    // Without layer1x1 the layer's own output reaches only the head path; the next layer gets this
    // layer's input unchanged.
    if (layer1x1 != nullptr)
        next_input.leftCols (n).noalias() = x.leftCols (n) + layer1x1->GetOutput().leftCols (n);
    else
        next_input.leftCols (n) = x.leftCols (n);
}
} // namespace detail
} // namespace wavenet
} // namespace nam
