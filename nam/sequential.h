#pragma once

// The "Sequential" architecture: a chain of complete child models, each child's output feeding the
// next child's input.

#include <memory>
#include <vector>

#include "dsp.h"
#include "registry.h"

namespace nam
{
namespace sequential
{
/** A chain of models run as one. Must be `Reset` before its first `process`; blocks longer than
    the size given to the last `Reset` are refused. One thread at a time. */
class SequentialModel : public DSP
{
public:
    SequentialModel (std::vector<std::unique_ptr<DSP>> models, double expected_sample_rate);
    ~SequentialModel() override;

    void process (float** input, float** output, int num_frames) override;
    long GetPrewarmSamples() override;
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool value) override;
    void SetMaxBufferSize (int size) override;

    size_t GetNumModels() const { return models.size(); }
    DSP& GetModel (size_t index) { return *models[index]; }

private:
    std::vector<std::unique_ptr<DSP>> models;
    std::vector<std::vector<std::vector<float>>> stage_buffers;
    std::vector<std::vector<float*>> stage_pointers;
};

class SequentialConfig : public ModelConfig
{
public:
    explicit SequentialConfig (json configuration) : config (std::move (configuration)) {}
    std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) override;

    json config;
};

std::unique_ptr<ModelConfig> create_config (const json& config, double sample_rate);
} // namespace sequential
} // namespace nam
