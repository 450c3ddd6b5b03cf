/*
 * Assembles the whole network and runs audio through it. The constructor refuses oversized or
 * mismatched settings, builds the layer arrays and the optional head, loads the flat weight list
 * and sizes the buffers. A block first becomes the condition signal, then passes through the
 * arrays in order; each later array takes the previous one's layer outputs as input and its head
 * output as the start of its own head sum. The last head output is scaled and written out, through
 * the head if there is one. All of this shares member buffers, so an instance handles one block at
 * a time.
 */
#include "model.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace nam
{
namespace wavenet
{
namespace detail
{
// head_rechannel sees the sum over the layers, so its input height is head_in however many layers
// there are. Its history reaches head_dilation * (head_kernel_size - 1) frames back.
LayerArray::LayerArray (const LayerArrayParams& p)
    : rechannel (p.input_size, p.channels, false, 1),
      head_rechannel (p.head_in(), p.head_size, p.head_kernel_size, p.head_bias ? 1 : 0, p.head_dilation, 1),
      head_in (p.head_in())
{
    layers.reserve (p.dilations.size());
    for (int l = 0; l < p.num_layers(); ++l)
        layers.emplace_back (p.layer_params (l));
}

void LayerArray::SetMaxBufferSize (int size)
{
    rechannel.SetMaxBufferSize (size);
    head_rechannel.SetMaxBufferSize (size);
    for (auto& layer : layers)
        layer.SetMaxBufferSize (size);
    // An array without layers never writes layer_outputs, so the matrix then gets no rows.
    layer_outputs.setZero (layers.empty() ? 0 : rechannel.get_out_channels(), size);
    head_inputs.setZero (head_in, size);
}

void LayerArray::set_weights_ (weights_it& weights, weights_it end)
{
    // The weight list holds the input convolution first, then the layers from first to last, then
    // the head convolution. The order must stay as it is, since a swap would go unnoticed by the
    // count check.
    rechannel.set_weights_ (weights, end);
    for (auto& layer : layers)
        layer.set_weights_ (weights, end);
    head_rechannel.set_weights_ (weights, end);
}

int64_t LayerArray::get_num_weights() const
{
    int64_t count = rechannel.get_num_weights() + head_rechannel.get_num_weights();
    for (const auto& layer : layers)
        count += layer.get_num_weights();
    return count;
}

// The caller must fill the first n columns of head_inputs before each call, with zeros or with the
// previous array's head output. The layers only add to them, so without that step the sum of the
// last block would leak into this one.
void LayerArray::Process (const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& c,
                          int n)
{
    rechannel.process_ (x, n);
    for (size_t l = 0; l < layers.size(); ++l)
    {
        if (l == 0)
            layers[l].Process (rechannel.GetOutput(), c, n);
        else
            layers[l].Process (layers[l - 1].GetNextInput(), c, n);
        head_inputs.leftCols (n) += layers[l].GetHeadOutput().leftCols (n);
    }

    // The last layer's residual output becomes the input of the next array.
    if (! layers.empty())
        layer_outputs.leftCols (n) = layers.back().GetNextInput().leftCols (n);
    head_rechannel.Process (head_inputs, n);
}

//==============================================================================
Head::Head (const HeadParams& p)
    : in_channels (p.in_channels),
      out_channels (p.out_channels)
{
    // With no entries no stage would be built and the head could not produce anything.
    if (p.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    if (p.channels < 1 || p.out_channels < 1 || p.in_channels < 1)
        throw std::runtime_error ("WaveNet Head: in_channels, channels and out_channels must be >= 1");

    const size_t count = p.kernel_sizes.size();
    stages.reserve (count);
    for (size_t s = 0; s < count; ++s)
    {
        if (p.kernel_sizes[s] <= 0)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");

        // One activation is stored per stage, at the same index, because Process pairs the two
        // lists by position.
        auto activation = activations::Activation::get_activation (p.activation);
        if (activation == nullptr)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        activations.push_back (std::move (activation));

        // With in_channels 4, channels 8, out_channels 1 and two kernel sizes, the stages map 4 to
        // 8 and 8 to 1. A single kernel size maps 4 straight to 1 and leaves channels without
        // effect.
        const int in = s == 0 ? p.in_channels : p.channels;
        const int out = s + 1 == count ? p.out_channels : p.channels;
        stages.emplace_back (in, out, p.kernel_sizes[s], 1, 1, 1);
    }
}

void Head::SetMaxBufferSize (int size)
{
    for (auto& stage : stages)
        stage.SetMaxBufferSize (size);
}

void Head::set_weights_ (weights_it& weights, weights_it end)
{
    for (auto& stage : stages)
        stage.set_weights_ (weights, end);
}

int64_t Head::get_num_weights() const
{
    int64_t count = 0;
    for (const auto& stage : stages)
        count += stage.get_num_weights();
    return count;
}

// Each stage activates first and convolves second, so the final convolution's output stays
// unactivated. The activation works in place and therefore overwrites the first n columns of the
// caller's input.
void Head::Process (Eigen::MatrixXf& input, int n)
{
    for (size_t s = 0; s < stages.size(); ++s)
    {
        Eigen::MatrixXf& stageInput = s == 0 ? input : stages[s - 1].GetOutput();
        activations[s]->apply (stageInput.leftCols (n));
        stages[s].Process (stageInput, n);
    }
}
} // namespace detail

//==============================================================================
namespace
{
// Runs while the base class is being initialised, before the constructor body. The check for an
// empty list therefore has to sit here, ahead of the call to back().
int output_channels_of (const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& headParams)
{
    if (arrays.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    if (headParams.has_value())
        return headParams->out_channels;
    return arrays.back().head_size;
}

[[noreturn]] void sizeError (const std::string& text) { throw std::runtime_error ("WaveNet: " + text); }

// Limits far above any real capture. A crafted document can ask for sizes that overflow the
// arithmetic below or that the machine cannot hold; those are refused before anything is built.
constexpr double kMaxStaticFloats = double (1 << 26); // weights and histories
// At the longest internal block of 512 frames this limit amounts to 65536 * 512 floats, or 128
// MiB.
constexpr double kMaxFloatsPerFrame = double (1 << 16); // rows of all per-frame buffers
// Divided by the bytes in one frame of the widest input to find the longest internal block.
constexpr double kMaxPackedBytes = 16384.0; // product inputs kept small enough for the stack

// What a model would need, estimated from its settings alone: floats that do not depend on the
// block size, floats per buffered frame, the frames of history behind one output sample, and the
// largest row count fed to a stage. The condition model is not included.
struct Footprint
{
    double staticFloats = 0.0;
    double floatsPerFrame = 0.0;
    double receptiveField = 0.0;
    // Starts at 1 because the block length is later found by dividing by it.
    int widestInput = 1;
};

// Sizes in double: exact far beyond the limits and immune to integer overflow.
Footprint footprint_of (int inChannels, const std::vector<LayerArrayParams>& arrays, const HeadParams* head)
{
    Footprint f;
    auto widen = [&f] (int rows) { f.widestInput = std::max (f.widestInput, rows); };
    // Negative settings count as zero, so they cannot lower a total.
    auto d = [] (int value) { return (double) std::max (value, 0); };

    widen (inChannels);
    for (const auto& a : arrays)
    {
        const double C = d (a.channels), B = d (a.bottleneck), Cc = d (a.condition_size), I = d (a.input_size);
        const double Hh = d (a.head_in()), S = d (a.head_size);
        const double headLookback = d (a.head_dilation) * (d (a.head_kernel_size) - 1.0);
        widen (a.input_size);
        widen (a.channels);
        widen (a.condition_size);
        widen (a.bottleneck);
        widen (a.head_in());

        // Groups and head_bias are not considered: full weight matrices and a bias are counted in
        // any case, so the estimate leans high. The last term allows twice the lookback for
        // history.
        f.staticFloats += C * I + d (a.head_kernel_size) * S * Hh + S + 2.0 * Hh * headLookback;
        f.floatsPerFrame += 2.0 * C + 2.0 * Hh + S;
        f.receptiveField += headLookback;

        for (int l = 0; l < a.num_layers(); ++l)
        {
            // The per-layer lists are indexed together here, so they must have equal lengths by
            // now.
            const double g = a.gating_modes[(size_t) l] == GatingMode::NONE ? 1.0 : 2.0;
            const double K = d (a.kernel_sizes[(size_t) l]);
            const double lookback = d (a.dilations[(size_t) l]) * (K - 1.0);
            const double H1 = a.head1x1.active ? d (a.head1x1.out_channels) : 0.0;

            // For kernel 3, dilation 4, eight channels, an ungated bottleneck of 8 and one
            // condition row, this is 192 + 8 + 8 + 128 = 336 floats.
            f.staticFloats += K * B * g * C + B * g + B * g * Cc + 2.0 * C * lookback;
            f.floatsPerFrame += 2.0 * C + 4.0 * B * g;
            if (a.layer1x1.active)
            {
                f.staticFloats += B * C + C;
                f.floatsPerFrame += C;
            }
            if (a.head1x1.active)
            {
                f.staticFloats += H1 * B + H1;
                f.floatsPerFrame += 2.0 * H1;
            }
            for (const auto* film : { &a.conv_pre_film, &a.conv_post_film, &a.input_mixin_pre_film,
                                      &a.input_mixin_post_film, &a.activation_pre_film, &a.activation_post_film,
                                      &a.layer1x1_post_film, &a.head1x1_post_film })
            {
                if (! film->active)
                    continue;
                // The width of a FiLM depends on where it sits. Taking the widest candidate for
                // all eight points gives an upper bound without telling them apart.
                const double rows = (film->shift ? 2.0 : 1.0) * std::max ({ C, B * g, Cc, H1 });
                // One weight per condition row plus a bias for each output row.
                f.staticFloats += rows * (Cc + 1.0);
                f.floatsPerFrame += 2.0 * rows;
            }
            // The layers run one after another, so their lookbacks add up.
            f.receptiveField += lookback;
        }
    }

    if (head != nullptr)
    {
        widen (head->in_channels);
        widen (head->channels);
        for (size_t s = 0; s < head->kernel_sizes.size(); ++s)
        {
            // Same stage widths as in the Head constructor; a change to one needs the other.
            const double in = s == 0 ? d (head->in_channels) : d (head->channels);
            const double out = s + 1 == head->kernel_sizes.size() ? d (head->out_channels) : d (head->channels);
            const double K = d (head->kernel_sizes[s]);
            f.staticFloats += K * out * in + out + 2.0 * in * (K - 1.0);
            f.floatsPerFrame += in + out;
            f.receptiveField += K - 1.0;
        }
    }
    return f;
}
} // namespace

WaveNet::WaveNet (int in_channels, const std::vector<LayerArrayParams>& params, float head_scale_,
                  std::optional<HeadParams> head_params, std::vector<float> weights,
                  std::unique_ptr<DSP> condition_dsp_, double expected_sample_rate)
    : DSP (in_channels, output_channels_of (params, head_params), expected_sample_rate),
      condition_dsp (std::move (condition_dsp_)),
      head_scale (head_scale_)
{
    const int cin = in_channels;
    // The condition model is fed the same input channels as the network itself.
    if (condition_dsp != nullptr && condition_dsp->GetNumInputChannels() != cin)
        throw std::runtime_error ("input channels of WaveNet (" + std::to_string (cin)
                                  + ") don't match input channels of condition DSP ("
                                  + std::to_string (condition_dsp->GetNumInputChannels()) + "!\n");

    // Checked before the arrays are built, since their construction allocates by these sizes. The
    // bound on the receptive field also keeps this model's own part of the prewarm sum below
    // within a 32-bit long.
    const auto footprint = footprint_of (cin, params, head_params.has_value() ? &*head_params : nullptr);
    if (footprint.staticFloats > kMaxStaticFloats || footprint.floatsPerFrame > kMaxFloatsPerFrame
        || footprint.receptiveField > double (1 << 28))
        sizeError ("the model is too large to build (sizes, kernel sizes or dilations out of range)");

    if (head_params.has_value())
    {
        // The head reads the rows of the last array's head output directly, so the heights must
        // agree.
        if (head_params->in_channels != params.back().head_size)
            throw std::runtime_error ("WaveNet head in_channels (" + std::to_string (head_params->in_channels)
                                      + ") must match last layer array head_size ("
                                      + std::to_string (params.back().head_size) + ")");
        head = std::make_unique<detail::Head> (*head_params);
    }

    // Without a condition model the input itself is the condition.
    const int conditionRows = condition_dsp != nullptr ? condition_dsp->GetNumOutputChannels() : cin;
    layer_arrays.reserve (params.size());
    for (size_t a = 0; a < params.size(); ++a)
    {
        const auto& p = params[a];
        const auto index = std::to_string (a);
        if (condition_dsp != nullptr && p.condition_size != conditionRows)
            throw std::runtime_error ("condition_size of layer " + index + " (" + std::to_string (p.condition_size)
                                      + ") doesn't match output channels of condition DSP ("
                                      + std::to_string (conditionRows) + "!\n");

        // The relations below are what processing relies on; a document that breaks one would
        // make a layer read rows that do not exist.
        if (condition_dsp == nullptr && p.condition_size != cin)
            throw std::runtime_error ("condition_size of layer " + index + " (" + std::to_string (p.condition_size)
                                      + ") doesn't match input channels of WaveNet (" + std::to_string (cin)
                                      + ") and there is no condition DSP");
        if (a == 0 && p.input_size != cin)
            throw std::runtime_error ("input_size of layer 0 (" + std::to_string (p.input_size)
                                      + ") doesn't match input channels of WaveNet (" + std::to_string (cin) + ")");

        layer_arrays.emplace_back (p);

        // Neighbouring arrays must fit: if array 0 has channels 16 and head_size 8, array 1 needs
        // input_size 16, channels 8 and a head input of 8.
        if (a >= 1)
        {
            const auto& previous = params[a - 1];
            if (p.channels != previous.head_size)
                throw std::runtime_error ("channels of layer " + index + " (" + std::to_string (p.channels)
                                          + ") doesn't match head_size of preceding layer ("
                                          + std::to_string (previous.head_size) + "!\n");
            if (p.input_size != previous.channels)
                throw std::runtime_error ("input_size of layer " + index + " (" + std::to_string (p.input_size)
                                          + ") doesn't match channels of preceding layer ("
                                          + std::to_string (previous.channels) + ")");
            // The previous head output is assigned into this array's head_inputs, so the row
            // counts must be equal.
            if (p.head_in() != previous.head_size)
                throw std::runtime_error ("head input size of layer " + index + " (" + std::to_string (p.head_in())
                                          + ") doesn't match head_size of preceding layer ("
                                          + std::to_string (previous.head_size) + ")");
        }
    }

    // This also replaces head_scale, set from the constructor argument, with the last value of the
    // list.
    set_weights_ (weights);

    // Counts the frames needed to fill all histories. Kernel 3 with dilations 1, 2 and 4 adds 2 +
    // 4 + 8 = 14, and a head kernel of 1 adds nothing, so without a condition model the sum is 15.
    long samples = condition_dsp != nullptr ? condition_dsp->GetPrewarmSamples() : 1;
    for (const auto& p : params)
    {
        for (int l = 0; l < p.num_layers(); ++l)
            samples += (long) p.dilations[(size_t) l] * (p.kernel_sizes[(size_t) l] - 1);
        samples += (long) p.head_dilation * (p.head_kernel_size - 1);
    }
    if (head_params.has_value())
        for (auto k : head_params->kernel_sizes)
            samples += k - 1;
    prewarm_samples = samples;

    // A widest input of 16 rows gives 16384 / 64 = 256 frames. Four rows would give 1024, which is
    // cut to 512, and 1000 rows would give 4, which is raised to 16.
    block_limit = std::clamp ((int) (kMaxPackedBytes / (sizeof (float) * (double) footprint.widestInput)), 16, 512);
    input_pointers.assign ((size_t) num_input_channels, nullptr);
    output_pointers.assign ((size_t) num_output_channels, nullptr);
    // Sized now so that even a model that is never reset processes without allocating.
    size_buffers_ (block_limit);
}

void WaveNet::set_weights_ (std::vector<float>& weights)
{
    // The whole count is known before anything is read, so a short list is never read past.
    int64_t needed = 1; // head_scale
    for (const auto& array : layer_arrays)
        needed += array.get_num_weights();
    if (head != nullptr)
        needed += head->get_num_weights();

    const auto provided = (int64_t) weights.size();
    if (provided < needed)
        throw std::runtime_error ("Weight mismatch: provided " + std::to_string (provided)
                                  + " weights, but the model expects more.");
    // A surplus is refused as well, because it shows that the list belongs to a network of another
    // shape.
    if (provided > needed)
        throw std::runtime_error ("Weight mismatch: assigned " + std::to_string (needed) + " weights, but "
                                  + std::to_string (provided) + " were provided.");

    auto it = weights.begin();
    const auto end = weights.end();
    // The iterator passes through the arrays in order, then the head. This order and the counts
    // above must describe the same stages.
    for (auto& array : layer_arrays)
        array.set_weights_ (it, end);
    if (head != nullptr)
        head->set_weights_ (it, end);
    // The final value is head_scale, which is why the count starts at 1.
    head_scale = *it++;
}

// Sets the longest piece that process hands to process_block_ and sizes every buffer on that path
// to match, including those of the condition model.
void WaveNet::size_buffers_ (int frames)
{
    internal_block_size = frames;
    const int cin = num_input_channels;
    condition_input.setZero (cin, frames);

    if (condition_dsp != nullptr)
    {
        condition_dsp->SetMaxBufferSize (frames);
        const int outs = condition_dsp->GetNumOutputChannels();
        condition_output.setZero (outs, frames);
        // The condition model takes one pointer per channel. Rows of a column-major matrix are not
        // contiguous, so each channel gets a vector of its own.
        condition_input_channels.assign ((size_t) cin, std::vector<float> ((size_t) frames, 0.0f));
        condition_output_channels.assign ((size_t) outs, std::vector<float> ((size_t) frames, 0.0f));
        // The assignments above may have moved the storage, so the pointers are collected again.
        condition_input_pointers.clear();
        condition_output_pointers.clear();
        for (auto& channel : condition_input_channels)
            condition_input_pointers.push_back (channel.data());
        for (auto& channel : condition_output_channels)
            condition_output_pointers.push_back (channel.data());
    }
    else
    {
        condition_output.setZero (cin, frames);
    }

    for (auto& array : layer_arrays)
        array.SetMaxBufferSize (frames);
    if (head != nullptr)
    {
        head->SetMaxBufferSize (frames);
        // The row count is read from the last array after the loop above has sized it.
        head_input.setZero (layer_arrays.back().GetHeadOutput().rows(), frames);
    }
}

// The base class gets the full size, while the buffers stop at block_limit and process splits
// longer blocks. The lower bound of 1 keeps the step of that loop above zero; a step of 0 would
// never end.
void WaveNet::SetMaxBufferSize (int size)
{
    DSP::SetMaxBufferSize (size);
    size_buffers_ (std::clamp (size, 1, block_limit));
}

void WaveNet::SetPrewarmOnReset (bool value)
{
    // The nested condition model gets the same setting, so the two do not differ on a reset.
    DSP::SetPrewarmOnReset (value);
    if (condition_dsp != nullptr)
        condition_dsp->SetPrewarmOnReset (value);
}

// Visits the convolutions that carry history from block to block: each layer's dilated one, each
// array's head convolution and the head's stages. The 1x1 convolutions are left out because they
// look at one frame at a time.
template <typename Function>
void WaveNet::for_each_conv_ (Function&& function)
{
    for (auto& array : layer_arrays)
    {
        for (auto& layer : array.GetLayers())
            function (layer.GetConv());
        function (array.GetHeadRechannel());
    }
    if (head != nullptr)
        for (auto& stage : head->GetStages())
            function (stage);
}

// Brings the histories to their settled state, either from states cached by an earlier run or by
// the base class's full prewarm. A model with a condition model takes the full way every time,
// because the caches do not cover that model's state.
void WaveNet::prewarm()
{
    if (condition_dsp == nullptr)
    {
        bool allCached = true;
        // A single convolution without a cached state is enough to force the full prewarm.
        for_each_conv_ ([&allCached] (Conv1D& conv) { allCached = allCached && conv.IsPrewarmCached(); });
        if (allCached)
        {
            // Zero means that no buffer size has been set yet, so one is chosen before the cached
            // states are brought back.
            if (max_buffer_size == 0)
                SetMaxBufferSize (4096);
            for_each_conv_ ([] (Conv1D& conv) { conv.PrewarmFromCache(); });
            return;
        }
    }

    DSP::prewarm();

    // Caching has to follow the prewarm, since it stores the state the convolutions are in at this
    // moment.
    if (condition_dsp == nullptr)
        for_each_conv_ ([] (Conv1D& conv) { conv.CacheStateAsPrewarmed(); });
}

void WaveNet::set_condition_array_ (float** input, int num_frames)
{
    for (int c = 0; c < num_input_channels; ++c)
        condition_input.row (c).head (num_frames) = Eigen::Map<const Eigen::RowVectorXf> (input[c], num_frames);
}

void WaveNet::process_condition_ (int num_frames)
{
    if (condition_dsp == nullptr)
    {
        // Copied even though it equals the input, so the arrays can read condition_output in both
        // cases.
        condition_output.leftCols (num_frames) = condition_input.leftCols (num_frames);
        return;
    }

    for (size_t c = 0; c < condition_input_channels.size(); ++c)
        Eigen::Map<Eigen::RowVectorXf> (condition_input_channels[c].data(), num_frames) =
            condition_input.row ((Eigen::Index) c).head (num_frames);

    // num_frames is at most internal_block_size, the size the condition model was prepared for.
    condition_dsp->process (condition_input_pointers.data(), condition_output_pointers.data(), num_frames);

    for (size_t c = 0; c < condition_output_channels.size(); ++c)
        condition_output.row ((Eigen::Index) c).head (num_frames) =
            Eigen::Map<const Eigen::RowVectorXf> (condition_output_channels[c].data(), num_frames);
}

void WaveNet::process (float** input, float** output, int num_frames)
{
    // Blocks longer than the buffers are run in pieces: the convolutions carry their history from
    // one piece to the next, so the result is the same as one long pass.
    for (int start = 0; start < num_frames; start += internal_block_size)
    {
        // With an internal block of 256, a call for 1000 frames runs as 256, 256, 256 and 232. A
        // count of zero runs nothing.
        const int n = std::min (internal_block_size, num_frames - start);
        // The caller's pointer arrays stay unchanged; the shifted pointers go into members sized
        // in the constructor, so nothing is allocated here.
        for (int c = 0; c < num_input_channels; ++c)
            input_pointers[(size_t) c] = input[c] + start;
        for (int c = 0; c < num_output_channels; ++c)
            output_pointers[(size_t) c] = output[c] + start;
        process_block_ (input_pointers.data(), output_pointers.data(), n);
    }
}

void WaveNet::process_block_ (float** input, float** output, int n)
{
    // The whole input piece is copied before any output is written, so a channel may use the same
    // buffer for input and output.
    set_condition_array_ (input, n);
    process_condition_ (n);

    for (size_t a = 0; a < layer_arrays.size(); ++a)
    {
        auto& array = layer_arrays[a];
        if (a == 0)
        {
            // The first array has no predecessor, so its head sum starts at zero. This also clears
            // what the previous block left there.
            array.GetHeadInputs().leftCols (n).setZero();
            // The first array's signal is the plain input, even when a condition model has
            // produced a different condition.
            array.Process (condition_input, condition_output, n);
        }
        else
        {
            const auto& previous = layer_arrays[a - 1];
            // Head contributions travel from array to array this way, so the last head output
            // depends on all of them.
            array.GetHeadInputs().leftCols (n) = previous.GetHeadOutput().leftCols (n);
            array.Process (previous.GetLayerOutputs(), condition_output, n);
        }
    }

    const auto& result = layer_arrays.back().GetHeadOutput();
    if (head != nullptr)
    {
        // The head overwrites its input, so it gets a scaled copy and the array's output stays
        // intact. The scale has to come before the head, because activations are generally not
        // linear and scaling afterwards would give another result.
        head_input.leftCols (n) = head_scale * result.leftCols (n);
        head->Process (head_input, n);
        const auto& headOutput = head->GetOutput();
        for (int j = 0; j < num_output_channels; ++j)
            Eigen::Map<Eigen::RowVectorXf> (output[j], n) = headOutput.row (j).head (n);
    }
    else
    {
        // Without a head the scaled rows go straight to the output channels, one row per channel.
        for (int j = 0; j < num_output_channels; ++j)
            Eigen::Map<Eigen::RowVectorXf> (output[j], n) = head_scale * result.row (j).head (n);
    }
}
} // namespace wavenet
} // namespace nam
