/*
 * Turns a JSON config and a flat weight list into a recurrent model and runs audio through it.
 * create_config reads the sizes, LSTMConfig::create hands them on, and the LSTM constructor checks
 * them against the weight count before one iterator walks the list through the layers and then the
 * head. Audio is processed in blocks: the first layer reads block_input, later ones read their
 * predecessor's block_states, and the head writes the output. Hidden and cell state persist in the
 * cells between calls, so blocks must arrive in time order.
 */
#include "lstm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "activations.h"
#include "simd_kernels.h"
#include "json_integers.h"

namespace nam
{
namespace lstm
{
namespace
{
// Rational approximation of tanh without any exponential. The denominator cannot fall below
// 2.4450665, so it never divides by zero, and the sign comes from the leading x. For large |x| the
// ratio tends to 0.82122666 / 0.8146427, about 1.008, so callers cannot rely on a result strictly
// between -1 and 1.
inline float fastTanh (float x)
{
    const float a = std::fabs (x);
    const float x2 = x * x;
    return x * ((2.4555075f * a + 2.4555075f) + (0.82122666f * a + 0.89322984f) * x2)
           / (std::fabs (x + 0.8146427f * x * a) * (x2 + 2.4450665f) + 2.4450665f);
}

// Uses sigmoid(x) = (tanh(x / 2) + 1) / 2, so it inherits the error of fastTanh; an input of 0
// gives exactly 0.5.
inline float fastSigmoid (float x) { return 0.5f * (fastTanh (0.5f * x) + 1.0f); }

// Weight counts of hostile documents can exceed any integer type; they are computed in double and
// saturate, which is plenty to compare them with the length of a real weight list.
long long saturate (double count)
{
    // Stays below the largest long long, about 9.2e18, because converting an out-of-range double
    // to an integer is undefined.
    constexpr double limit = 4.0e18;
    return count >= limit ? (long long) limit : (long long) count;
}

// Constructed during static initialisation, which puts the parser in the registry without an
// explicit call.
const ConfigParserHelper _register_LSTM ("LSTM", create_config);
} // namespace

//==============================================================================
long long LSTMCell::NumWeights (long long input_width, long long hidden_size)
{
    const double h = (double) hidden_size;
    // Four gates of h rows by input_width + h columns, then 4h biases, then h values each for the
    // initial hidden and cell state. Input width 1 and h = 3 give 48 + 12 + 6 = 66.
    return saturate (4.0 * h * ((double) input_width + h) + 4.0 * h + 2.0 * h);
}

LSTMCell::LSTMCell (int inputWidth, int hiddenSize, std::vector<float>::const_iterator& weights)
    : input_width (inputWidth), hidden_size (hiddenSize)
{
    const int gates = 4 * hidden_size;
    const int columns = 1 + input_width + hidden_size;
    const int tiles = (hidden_size + kLstmTileUnits - 1) / kLstmTileUnits;
    const int units = tiles * kLstmTileUnits;
    // Rounding up to whole tiles can leave lanes without a unit in the last tile; the zero fill
    // gives them zero weights, since the loops below write real units only.
    packed.assign ((size_t) tiles * (size_t) columns * 4 * kLstmTileUnits, 0.0f);

    // Column 0 of each gate row is its bias; the document's row holds the input, then the hidden
    // state's weights.
    for (int r = 0; r < gates; ++r)
        for (int c = 0; c < input_width + hidden_size; ++c)
            packed[packed_index (r, 1 + c)] = *weights++;
    // The biases follow all the weights in the list although they are stored in column 0, so this
    // loop cannot be merged into the one above.
    for (int r = 0; r < gates; ++r)
        packed[packed_index (r, 0)] = *weights++;

    states.assign ((size_t) (kMaxBlockFrames + 1) * (size_t) units, 0.0f);
    // Row 0 is what the first step of a block reads, so the initial hidden state goes there.
    for (int u = 0; u < hidden_size; ++u)
        states[(size_t) u] = *weights++;

    cell.assign ((size_t) units, 0.0f);
    for (int u = 0; u < hidden_size; ++u)
        cell[(size_t) u] = *weights++;

    gate_sums.assign ((size_t) gates, 0.0f);
    kernels = &simd_kernels();
}

// With hidden_size 3 and input_width 1 there are 5 columns. Gate row 4 is then gate 1, unit 1, and
// its column 2, in the first tile, lands at (2 * 4 + 1) * kLstmTileUnits + 1. The kernels read the
// same array directly, so this layout cannot change on its own.
size_t LSTMCell::packed_index (int gateRow, int column) const
{
    // Tile, column, gate, then the unit's lane within the tile.
    const int gate = gateRow / hidden_size, unit = gateRow % hidden_size;
    const size_t columns = (size_t) (1 + input_width + hidden_size);
    return (((size_t) (unit / kLstmTileUnits) * columns + (size_t) column) * 4 + (size_t) gate) * kLstmTileUnits
           + (size_t) (unit % kLstmTileUnits);
}

void LSTMCell::process_block (const float* x, int xStride, int frames)
{
    const int stride = padded_size (hidden_size);
    float* const rows = states.data();
    // The flag is read once per block. Both paths use the same weights, rows and cell values, so
    // one can continue where the other stopped.
    if (! activations::Activation::using_fast_tanh)
        // The standard functions, vectorised across the units (accurate to a few ulp).
        kernels->lstm_steps (packed.data(), input_width, hidden_size, x, xStride, frames, rows, stride, cell.data());
    else
        // The approximations, one frame at a time.
        for (int t = 0; t < frames; ++t)
            fast_tanh_step (x + (size_t) t * (size_t) xStride, rows + (size_t) t * (size_t) stride,
                            rows + (size_t) (t + 1) * (size_t) stride);
    // The row to keep depends on the block's length: 5 frames move row 5, not row 32.
    // block_states() starts at row 1, so the results remain readable after this copy.
    std::copy_n (rows + (size_t) frames * (size_t) stride, stride, rows);
}

void LSTMCell::fast_tanh_step (const float* x, const float* h, float* next)
{
    // The bias, then every column in order.
    const int hs = hidden_size;
    for (int r = 0; r < 4 * hs; ++r)
    {
        float sum = packed[packed_index (r, 0)];
        for (int c = 0; c < input_width; ++c)
            sum += packed[packed_index (r, 1 + c)] * x[c];
        for (int c = 0; c < hs; ++c)
            sum += packed[packed_index (r, 1 + input_width + c)] * h[c];
        gate_sums[(size_t) r] = sum;
    }
    // gate_sums holds four runs of hs values: for hs = 3 and u = 1, the input, forget, candidate
    // and output sums are at 1, 4, 7 and 10.
    for (int u = 0; u < hs; ++u)
    {
        cell[(size_t) u] = fastSigmoid (gate_sums[(size_t) (hs + u)]) * cell[(size_t) u]
                           + fastTanh (gate_sums[(size_t) (2 * hs + u)]) * fastSigmoid (gate_sums[(size_t) u]);
        // Needs the cell value just updated, so it must come after that assignment.
        next[u] = fastTanh (cell[(size_t) u]) * fastSigmoid (gate_sums[(size_t) (3 * hs + u)]);
    }
}

//==============================================================================
long long LSTM::NumWeights (long long num_layers, long long input_size, long long hidden_size, long long out_channels)
{
    double count = 0.0;
    // The first layer is sized by the input, the others by the hidden state. Two layers with input
    // 1, hidden 3 and one output need 66 + 90, plus 4 for the head: 160. Without layers the guard
    // keeps num_layers - 1 from subtracting a layer.
    if (num_layers > 0)
        count += (double) LSTMCell::NumWeights (input_size, hidden_size)
                 + (double) (num_layers - 1) * (double) LSTMCell::NumWeights (hidden_size, hidden_size);
    count += (double) out_channels * (double) hidden_size + (double) out_channels;
    return saturate (count);
}

LSTM::LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
            const std::vector<float>& weights, double expected_sample_rate)
    : DSP (in_channels, out_channels, expected_sample_rate)
{
    if (num_layers < 0)
        throw std::runtime_error ("LSTM: num_layers must not be negative: " + std::to_string (num_layers));
    if (input_size < 1)
        throw std::runtime_error ("LSTM: input_size must be at least 1: " + std::to_string (input_size));
    if (hidden_size < 1)
        throw std::runtime_error ("LSTM: hidden_size must be at least 1: " + std::to_string (hidden_size));
    // Each input channel feeds one entry of the first layer's input; a channel without an entry
    // would be written past the end of it.
    if (in_channels > input_size)
        throw std::runtime_error ("LSTM: in_channels (" + std::to_string (in_channels)
                                  + ") must not exceed input_size (" + std::to_string (input_size) + ")");

    // The reads below advance an iterator with no bounds check, so the length must be settled
    // first. Surplus weights are accepted.
    const long long needed = NumWeights (num_layers, input_size, hidden_size, out_channels);
    if ((long long) weights.size() < needed)
        throw std::runtime_error ("LSTM: expected at least " + std::to_string (needed) + " weights, got "
                                  + std::to_string (weights.size()));

    // Without layers only the channels themselves pass through, so an input_size that no weight
    // ever pays for is not allocated.
    this->input_size = input_size;
    block_input.assign (num_layers > 0 ? (size_t) LSTMCell::kMaxBlockFrames * (size_t) input_size : (size_t) in_channels,
                        0.0f);
    kernels = &simd_kernels();

    // Each layer takes this iterator by reference and leaves it at the next layer's first value;
    // after the last layer it points at the head's weights.
    auto it = weights.cbegin();
    layers.reserve ((size_t) num_layers);
    for (int l = 0; l < num_layers; ++l)
        layers.emplace_back (l == 0 ? input_size : hidden_size, hidden_size, it);

    padded_hidden = LSTMCell::padded_size (hidden_size);
    head_weight.assign ((size_t) out_channels * (size_t) padded_hidden, 0.0f);
    for (int r = 0; r < out_channels; ++r)
        for (int c = 0; c < hidden_size; ++c)
            head_weight[(size_t) r * (size_t) padded_hidden + (size_t) c] = *it++;
    head_bias.assign ((size_t) out_channels, 0.0f);
    for (int r = 0; r < out_channels; ++r)
        head_bias[(size_t) r] = *it++;
}

long LSTM::GetPrewarmSamples()
{
    const double n = expected_sample_rate * 0.5;
    // Written as a negation so that a NaN rate also ends up here, along with zero and negative
    // ones. A rate of 48000 passes and gives 24000 samples, half a second.
    if (! (n >= 1.0))
        return 1;
    return n >= (double) std::numeric_limits<long>::max() ? std::numeric_limits<long>::max() : (long) n;
}

void LSTM::process (float** in, float** out, int num_frames)
{
    if (layers.empty())
    {
        // Frame by frame, all inputs read before any output is written (they may share buffers).
        const int shared = std::min (num_input_channels, num_output_channels);
        for (int t = 0; t < num_frames; ++t)
        {
            for (int j = 0; j < num_input_channels; ++j)
                block_input[(size_t) j] = in[j][t];
            // Outputs beyond the input count are silent, and surplus inputs are dropped: one input
            // and two outputs give a copy and a zero channel.
            for (int k = 0; k < num_output_channels; ++k)
                out[k][t] = k < shared ? block_input[(size_t) k] : 0.0f;
        }
        return;
    }

    // Layer by layer over blocks of frames; a block's inputs are all read before its outputs are
    // written, so the outputs may share the inputs' buffers.
    for (int start = 0; start < num_frames; start += LSTMCell::kMaxBlockFrames)
    {
        // 70 frames run as blocks of 32, 32 and 6; the state each cell keeps in row 0 joins them.
        const int frames = std::min (LSTMCell::kMaxBlockFrames, num_frames - start);
        // Turns separate channel buffers into consecutive frames, the order in which process_block
        // steps through its input.
        for (int t = 0; t < frames; ++t)
            for (int j = 0; j < num_input_channels; ++j)
                block_input[(size_t) t * (size_t) input_size + (size_t) j] = in[j][start + t];

        layers.front().process_block (block_input.data(), input_size, frames);
        // Each layer must finish its block before the next one reads its states. All layers share
        // one hidden_size, so padded_hidden is the right stride for each.
        for (size_t l = 1; l < layers.size(); ++l)
            layers[l].process_block (layers[l - 1].block_states(), padded_hidden, frames);
        kernels->lstm_head (head_weight.data(), head_bias.data(), num_output_channels, layers.back().block_states(),
                            padded_hidden, frames, out, start);
    }
}

//==============================================================================
std::unique_ptr<DSP> LSTMConfig::create (std::vector<float> weights, double sample_rate)
{
    // The constructor copies the values it needs into its own arrays, so the model does not depend
    // on this vector after the call.
    return std::make_unique<LSTM> (in_channels, out_channels, num_layers, input_size, hidden_size, weights, sample_rate);
}

std::unique_ptr<ModelConfig> create_config (const json& config, double)
{
    if (! config.is_object())
        throw std::runtime_error ("LSTM: config must be an object");
    // These three sizes have no default, unlike the channel counts below. Their ranges are checked
    // later, in the LSTM constructor.
    for (const char* key : { "num_layers", "input_size", "hidden_size" })
        if (! config.contains (key))
            throw std::runtime_error (std::string ("LSTM: config is missing '") + key + "'");

    auto result = std::make_unique<LSTMConfig>();
    result->num_layers = json_to_int (config.at ("num_layers"), "LSTM");
    result->input_size = json_to_int (config.at ("input_size"), "LSTM");
    result->hidden_size = json_to_int (config.at ("hidden_size"), "LSTM");
    result->in_channels = json_int_or (config, "in_channels", 1, "LSTM");
    result->out_channels = json_int_or (config, "out_channels", 1, "LSTM");
    return result;
}
} // namespace lstm
} // namespace nam
