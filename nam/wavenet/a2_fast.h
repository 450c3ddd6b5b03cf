#pragma once

// The fast path for the most common WaveNet capture shape ("A2"): one layer array of 23 dilated
// layers with 3 or 8 channels, LeakyReLU, no gating, no FiLM, no condition model and a 16-tap head.
// The configuration reader sends every configuration of exactly this shape here, slimmable ones to
// the slimmable WaveNet and everything else to the generic WaveNet. The fast model computes the
// same function as the generic one for the same document, to single-precision rounding.

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "../dsp.h"
#include "../registry.h"
#include "cpu/InstructionSets.h"

namespace nam::wavenet
{
namespace a2_fast
{
/** True when the WaveNet configuration object has the A2 shape; then stores the channel count
    (3 or 8) through channels_out when it is given. Never modifies the configuration. The JSON
    library's type errors pass through (for example a layer array that is not an object). */
bool is_a2_shape (const nlohmann::json& config, int* channels_out = nullptr);

/** Runs the shape test and returns the fast configuration; throws std::runtime_error when the
    configuration does not have the A2 shape. The sample rate is not used. */
std::unique_ptr<ModelConfig> create_a2_fast_config (const nlohmann::json& config, double sample_rate);

/** The instruction set of the inner loops that models built by the configuration run: the widest
    this processor runs that has loops. */
cpu::Isa best_kernel_isa();

/** True when this build has loops for isa and this processor runs them. */
bool kernel_isa_available (cpu::Isa isa);

/** Builds the fast model for 3 or 8 channels from the flat weight list with the inner loops of a
    chosen instruction set (which must be available). For comparing the loops with each other. */
std::unique_ptr<DSP> create_a2_fast_model (int channels, std::vector<float> weights, double sample_rate,
                                           cpu::Isa isa);
} // namespace a2_fast

using a2_fast::create_a2_fast_config;
using a2_fast::is_a2_shape;
} // namespace nam::wavenet
