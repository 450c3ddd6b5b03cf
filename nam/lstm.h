#pragma once

// The "LSTM" architecture: a stack of long short-term-memory layers followed by a linear head. Each
// layer is a recurrence over time, one step per sample; a block runs layer by layer, each over up to
// 32 frames at once, so that a layer's steps follow each other inside one kernel call. The
// recurrent state is part of the weights and simply carries on.

#include <memory>
#include <vector>

#include "aligned.h"
#include "dsp.h"
#include "simd_kernels.h"
#include "registry.h"

namespace nam
{
namespace lstm
{
/** One layer. Gate rows are ordered input, forget, candidate, output; the columns of the weights
    act on the layer input first and on the previous hidden state after it. */
class LSTMCell
{
public:
    /** Reads weight, bias, h0 and c0 from `weights`, advancing it. The caller has checked that the
        list holds NumWeights (input_width, hidden_size) more values. */
    LSTMCell (int input_width, int hidden_size, std::vector<float>::const_iterator& weights);

    static long long NumWeights (long long input_width, long long hidden_size);

    /** Frames a block of steps holds at most (process_block). */
    static constexpr int kMaxBlockFrames = 32;

    /** Up to kMaxBlockFrames time steps in a row: frame t takes the first `get_input_width()`
        values at x + t xStride. Their hidden states are then in block_states(). */
    void process_block (const float* x, int xStride, int frames);

    int get_input_width() const { return input_width; }
    int get_hidden_size() const { return hidden_size; }
    /** The last block's hidden states, one per frame, padded_size (hidden_size) floats apart. */
    const float* block_states() const { return states.data() + padded_size (hidden_size); }

    /** The hidden state's length with its zeros: whole tiles of units. */
    static int padded_size (int hidden_size)
    {
        return (hidden_size + kLstmTileUnits - 1) / kLstmTileUnits * kLstmTileUnits;
    }

private:
    /** Where the weight of gate row `gateRow` (the document's row) and column `column` (0: the
        bias, then the inputs, then the hidden state) lives in `packed`. */
    size_t packed_index (int gateRow, int column) const;

    /** One step with the process-wide fast tanh, on the same packed weights: reads the hidden
        state h and writes the new one to next. */
    void fast_tanh_step (const float* x, const float* h, float* next);

    // The bias and the weights, packed by tiles of units as the kernels read them (lstm_steps), each
    // column of a tile in whole aligned vectors.
    AlignedFloats packed;
    // The hidden states of a block, kMaxBlockFrames + 1 rows of whole tiles of units in aligned
    // vectors: row 0 holds the state before the block, and step t reads row t and writes row
    // t + 1 (every unit's new value needs all the old ones). After the block, its last row moves
    // to row 0.
    AlignedFloats states;
    AlignedFloats cell;
    std::vector<float> gate_sums; // the fast tanh's step only
    int input_width = 0;
    int hidden_size = 0;
    const SimdKernels* kernels = nullptr; // chosen once for this processor
};

class LSTM : public DSP
{
public:
    LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
          const std::vector<float>& weights, double expected_sample_rate);

    void process (float** input, float** output, int num_frames) override;
    long GetPrewarmSamples() override;

    /** How many weights a document with these sizes must hold (without any surplus). */
    static long long NumWeights (long long num_layers, long long input_size, long long hidden_size,
                                 long long out_channels);

protected:
    // The head's rows, each padded with zeros to the hidden state's padded length, padded_hidden
    // (that of every layer: their states in a block are as far apart as the head's rows).
    std::vector<float> head_weight;
    int padded_hidden = 0;
    std::vector<float> head_bias;
    std::vector<LSTMCell> layers;
    // A block's inputs for the first layer, input_size values per frame (entries past the input
    // channels stay zero); without layers, one frame's.
    std::vector<float> block_input;
    int input_size = 0;
    const SimdKernels* kernels = nullptr;
};

class LSTMConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) override;

    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;
};

std::unique_ptr<ModelConfig> create_config (const json& config, double sample_rate);
} // namespace lstm
} // namespace nam
