#pragma once

// The LSTM peer: a one-layer LSTM (input 1) and a dense head (one output) in RTNeural's compile-time
// form, built twice from one source (RtneuralLstm.cpp), for baseline x86-64 and for AVX2 with FMA.
// Each build is a shared library of its own that exports only its factory, so the two builds'
// inline Eigen code cannot be mixed up at link time.

#include <memory>

namespace peer
{
struct RtneuralLstm
{
    virtual ~RtneuralLstm() = default;
    virtual void process (const float* in, float* out, int n) = 0;
};

/** Weights in the model document's order for num_layers 1, input_size 1 and one output (gate rows
    input, forget, candidate, output; each row's input weight first), with h0 and c0 zero, as
    RTNeural starts from zero. hidden is 16, 24 or 32; nullptr otherwise. */
using RtneuralLstmFactory = std::unique_ptr<RtneuralLstm> (*) (int hidden, const float* weights);

std::unique_ptr<RtneuralLstm> make_rtneural_lstm_baseline (int hidden, const float* weights);
std::unique_ptr<RtneuralLstm> make_rtneural_lstm_avx2 (int hidden, const float* weights);
} // namespace peer
