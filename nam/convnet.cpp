/*
 * Runs audio through a chain of two-tap dilated convolution blocks and a final linear head. The
 * JSON config becomes a ConvNetConfig, whose create builds the ConvNet; its constructor passes one
 * weight iterator through the blocks and then the head, so construction order is the weight order.
 * prepare sizes the shared work matrices, and process cuts each host block into slices that fit
 * them. Each slice goes into the input buffers, through the blocks in turn, through the head and
 * out to the caller, after which the input buffer advances. The convolutions hold their own
 * history, so slicing leaves the stream unbroken.
 */
#include "convnet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "dense_kernel.h"
#include "json_integers.h"

namespace nam
{
namespace convnet
{
namespace
{
// Constructed during static initialisation, which ties the name to create_config without any
// explicit call.
const ConfigParserHelper _register_ConvNet ("ConvNet", create_config);

// Blocks are prepared for at most this many frames; longer host blocks run in slices, so an
// absurd maximum from a caller never turns into an absurd allocation.
constexpr int kMaxPreparedFrames = 1 << 16;

// Until the first Reset the model is prepared for slices of this many frames.
constexpr int kInitialPreparedFrames = 64;

// Called before a run of reads, so the iterator is not moved past the end halfway through a layer.
void needWeights (weights_it weights, weights_it end, long long count)
{
    if (end - weights < count)
        throw std::runtime_error ("ConvNet: the weight list is shorter than the model needs");
}

// Runs in the constructor's initialiser list, ahead of the checks in its body, so the empty list
// has to be rejected here: max_element would return end(), which must not be dereferenced.
int largestDilation (const std::vector<int>& dilations)
{
    if (dilations.empty())
        throw std::runtime_error ("ConvNet: 'dilations' must not be empty");
    for (int d : dilations)
        if (d < 1)
            throw std::runtime_error ("ConvNet: dilations must be at least 1, got " + std::to_string (d));
    return *std::max_element (dilations.begin(), dilations.end());
}
} // namespace

//==============================================================================
BatchNorm::BatchNorm (int dim, weights_it& weights, weights_it end)
{
    // Four vectors of dim values (mean, variance, scale, shift) and one shared epsilon: dim 3
    // takes 13 values.
    needWeights (weights, end, 4LL * dim + 1);
    Eigen::VectorXf mean (dim), var (dim), w (dim), b (dim);
    for (auto* v : { &mean, &var, &w, &b })
        for (int c = 0; c < dim; ++c)
            (*v) (c) = *weights++;
    const float epsilon = *weights++;

    gain.resize (dim);
    offset.resize (dim);
    for (int c = 0; c < dim; ++c)
    {
        // Folds scale x (x - mean) / sqrt (var + epsilon) + shift into gain x + offset. Ignoring
        // epsilon, scale 3, variance 4, mean 2 and shift 1 give gain 1.5 and offset -2, so x = 4
        // yields 4 either way.
        gain (c) = w (c) / std::sqrt (var (c) + epsilon);
        offset (c) = b (c) - gain (c) * mean (c);
    }
}

void BatchNorm::process_ (Eigen::MatrixXf& x, long first_column, long end_column) const
{
    auto columns = x.middleCols (first_column, end_column - first_column);
    // Gain comes before offset, because the offset was worked out for already scaled values.
    columns.array().colwise() *= gain.array();
    columns.colwise() += offset;
}

//==============================================================================
void ConvNetBlock::set_weights_ (int in_channels, int out_channels, int dilation, bool useBatchnorm,
                                 const activations::ActivationConfig& activationConfig, int groups,
                                 weights_it& weights, weights_it end)
{
    // The convolution has a bias only without batch norm, whose offset otherwise does that job.
    // Its weights come first in the list, then those of the batch norm.
    conv.set_size_and_weights_ (in_channels, out_channels, 2, dilation, ! useBatchnorm, groups, weights, end);
    uses_batchnorm = useBatchnorm;
    if (useBatchnorm)
        batchnorm = BatchNorm (out_channels, weights, end);
    // Checked for null here because Process dereferences it for each block of audio.
    activation = activations::Activation::get_activation (activationConfig);
    if (activation == nullptr)
        throw std::runtime_error ("ConvNet: unsupported activation");
}

void ConvNetBlock::SetMaxBufferSize (int size)
{
    conv.SetMaxBufferSize (size);
    output = Eigen::MatrixXf::Zero (conv.get_out_channels(), size);
}

// Works on a copy of the convolution's result, so normalisation and activation leave the
// convolution's own output alone. numFrames must not exceed the size given to SetMaxBufferSize:
// unlike the convolution's, this output does not grow. ConvNet keeps to that by slicing.
void ConvNetBlock::Process (const Eigen::Ref<const Eigen::MatrixXf>& input, int numFrames)
{
    conv.Process (input, numFrames);
    output.leftCols (numFrames) = conv.GetOutput().leftCols (numFrames);
    if (uses_batchnorm)
        batchnorm.process_ (output, 0, numFrames);
    activation->apply (output.leftCols (numFrames));
}

//==============================================================================
Head::Head (int channels, int out_channels, weights_it& weights, weights_it end)
{
    needWeights (weights, end, (long long) out_channels * channels + out_channels);
    weight.resize (out_channels, channels);
    for (int r = 0; r < out_channels; ++r)
        for (int c = 0; c < channels; ++c)
            weight (r, c) = *weights++;
    bias.resize (out_channels);
    for (int r = 0; r < out_channels; ++r)
        bias (r) = *weights++;
    // The list stores the weights output by output; this copy groups them by input, the order in
    // which denseGroup gets them.
    packed.resize ((size_t) out_channels * (size_t) channels);
    for (int c = 0; c < channels; ++c)
        for (int r = 0; r < out_channels; ++r)
            packed[(size_t) c * (size_t) out_channels + (size_t) r] = weight (r, c);
}

void Head::process_ (const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::MatrixXf& output, long first_column,
                     long end_column) const
{
    // Plain loops rather than a matrix product, whose summation order depends on the number of
    // columns: a frame's output must not depend on how long its block is.
    detail::DenseGroup group;
    group.x = input.data() + first_column * input.outerStride();
    group.frameStride = input.outerStride();
    group.tapStride = 0;
    group.w = packed.data();
    group.bias = bias.data();
    // Results start at column 0 of output, whatever first_column is; only the input is offset.
    group.y = output.data();
    group.outStride = output.rows();
    group.numFrames = (int) (end_column - first_column);
    group.kernelSize = 1;
    group.inputs = (int) weight.cols();
    group.outputs = (int) weight.rows();
    detail::denseGroup (group);
}

//==============================================================================
ConvNet::ConvNet (int in_channels, int out_channels, int numChannels, const std::vector<int>& dilations,
                  bool batchnorm, const activations::ActivationConfig& activation, std::vector<float>& weights,
                  double expected_sample_rate, int groups)
    : Buffer (in_channels, out_channels, largestDilation (dilations), expected_sample_rate),
      channels (numChannels)
{
    if (numChannels < 1)
        throw std::runtime_error ("ConvNet: channels must be at least 1, got " + std::to_string (numChannels));

    // Checked before any block is sized, so that a crafted document cannot make the blocks
    // allocate for shapes its weight list never pays for.
    double needed = (double) out_channels * numChannels + out_channels;
    // Mirrors what the blocks and the head will read, in double so that huge shapes cannot
    // overflow. One input, one output, 4 channels, one group and dilations 1 and 2 without batch
    // norm need 5 for the head, 8 + 4 for the first block and 32 + 4 for the second, 53 in all. A
    // group count below 1 is only kept from dividing by zero here; set_size_ rejects it later.
    for (size_t i = 0; i < dilations.size(); ++i)
    {
        const double in = i == 0 ? in_channels : numChannels;
        needed += 2.0 * numChannels * in / std::max (groups, 1) + (batchnorm ? 4.0 * numChannels + 1.0 : numChannels);
    }
    if ((double) weights.size() < needed)
        throw std::runtime_error ("ConvNet: the weight list is shorter than the model needs");

    auto it = weights.begin();
    const auto end = weights.end();
    blocks.resize (dilations.size());
    for (size_t i = 0; i < dilations.size(); ++i)
        blocks[i].set_weights_ (i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, activation, groups,
                                it, end);
    head = Head (channels, out_channels, it, end);

    // Leftover values mean that the list and the config describe different models.
    if (it != end)
        throw std::runtime_error ("Didn't touch all the weights when initializing ConvNet");

    // Each two-tap block looks back by its dilation, so the frames that influence one output are 1
    // plus the sum: dilations 1, 2, 4 and 8 give 16.
    long long total = 1;
    for (int d : dilations)
        total += d;
    prewarm_samples = (long) std::min<long long> (total, std::numeric_limits<int>::max());

    prepare (kInitialPreparedFrames);
}

void ConvNet::prepare (int frames)
{
    // The lower bound matters as much as the upper: with 0 prepared frames the loop in process
    // would take empty slices and not end.
    prepared_frames = std::clamp (frames, 1, kMaxPreparedFrames);
    for (auto& block : blocks)
        block.SetMaxBufferSize (prepared_frames);
    block_input = Eigen::MatrixXf::Zero (num_input_channels, prepared_frames);
    head_output = Eigen::MatrixXf::Zero (num_output_channels, prepared_frames);
    slice_pointers.assign ((size_t) std::max (num_input_channels, num_output_channels), nullptr);

    // Sized here so that _update_buffers_ never grows anything on the audio thread.
    _grow_input_buffers (prepared_frames);
    for (auto& block : output_buffers)
        block.reserve ((size_t) prepared_frames);
}

void ConvNet::SetMaxBufferSize (int size)
{
    // The base class gets the full size; only the slice storage is capped.
    Buffer::SetMaxBufferSize (size);
    prepare (size);
}

void ConvNet::_update_buffers_ (float** input, int num_frames) { Buffer::_update_buffers_ (input, num_frames); }

void ConvNet::process (float** input, float** output, int num_frames)
{
    // With 64 prepared frames, a block of 150 runs as 64, 64 and 22. A count of zero or less does
    // nothing.
    for (int done = 0; done < num_frames;)
    {
        const int n = std::min (num_frames - done, prepared_frames);
        process_slice (input, output, done, n);
        done += n;
    }
}

void ConvNet::process_slice (float** input, float** output, int offset, int n)
{
    for (int c = 0; c < num_input_channels; ++c)
        slice_pointers[(size_t) c] = input[c] + offset;
    _update_buffers_ (slice_pointers.data(), n);

    for (int c = 0; c < num_input_channels; ++c)
    {
        // Points at the current slice, not at older frames, since each convolution looks back
        // through its own ring. It has to be read after _update_buffers_ has stored the slice.
        const float* history = input_buffers[(size_t) c].data() + input_buffer_offset;
        for (int t = 0; t < n; ++t)
            block_input (c, t) = history[t];
    }

    // Each block reads the output its predecessor has just written, so they must run in order.
    // There is at least one, because an empty dilation list was refused.
    for (size_t k = 0; k < blocks.size(); ++k)
    {
        if (k == 0)
            blocks[k].Process (block_input.leftCols (n), n);
        else
            blocks[k].Process (blocks[k - 1].output.leftCols (n), n);
    }

    head.process_ (blocks.back().output, head_output, 0, n);
    for (int k = 0; k < num_output_channels; ++k)
        for (int t = 0; t < n; ++t)
            output[k][offset + t] = head_output (k, t);

    // Moves on only once the slice has been read; the next slice is stored from the new position.
    _advance_input_buffer_ (n);
}

//==============================================================================
std::unique_ptr<DSP> ConvNetConfig::create (std::vector<float> weights, double sample_rate)
{
    return std::make_unique<ConvNet> (in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                      sample_rate, groups);
}

ConvNetConfig parse_config_json (const json& config)
{
    if (! config.is_object())
        throw std::runtime_error ("ConvNet: config must be an object");
    // These four have no default. The group and channel counts read further down fall back to 1
    // when absent.
    for (const char* key : { "channels", "dilations", "batchnorm", "activation" })
        if (! config.contains (key))
            throw std::runtime_error (std::string ("ConvNet: config is missing '") + key + "'");

    ConvNetConfig result;
    result.channels = json_to_int (config.at ("channels"), "ConvNet");
    result.dilations = json_to_int_list (config.at ("dilations"), "ConvNet");
    if (result.dilations.empty())
        throw std::runtime_error ("ConvNet: 'dilations' must not be empty");
    result.batchnorm = config.at ("batchnorm").get<bool>();
    result.activation = activations::ActivationConfig::from_json (config.at ("activation"));
    result.groups = json_int_or (config, "groups", 1, "ConvNet");
    result.in_channels = json_int_or (config, "in_channels", 1, "ConvNet");
    result.out_channels = json_int_or (config, "out_channels", 1, "ConvNet");
    return result;
}

// The sample rate is ignored at this stage; the model receives it through ConvNetConfig::create.
std::unique_ptr<ModelConfig> create_config (const json& config, double)
{
    return std::make_unique<ConvNetConfig> (parse_config_json (config));
}
} // namespace convnet
} // namespace nam
