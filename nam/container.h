#pragma once

// The "SlimmableContainer" architecture: alternative versions of one model, each valid up to a size
// threshold, of which exactly one runs at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp.h"
#include "registry.h"
#include "slimmable.h"

namespace nam
{
namespace container
{
struct Submodel
{
    double max_value = 0.0;
    std::unique_ptr<DSP> model;
};

/** Runs the child chosen by the last size (the last, full-size child until a size is set).

    Threads: `process` may run on the audio thread while `SetSlimmableSize` runs on a control
    thread; a switch resets the new child completely before `process` can see it. The caller must
    not switch back to a child while a `process` call that started on it is still running, and
    `Reset` must not overlap `process`. */
class ContainerModel : public DSP, public SlimmableModel
{
public:
    ContainerModel (std::vector<Submodel> submodels, double expected_sample_rate);
    ~ContainerModel() override;

    void prewarm() override;
    void process (float** input, float** output, int num_frames) override;
    long GetPrewarmSamples() override;
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool value) override;
    void SetMaxBufferSize (int size) override;

    void SetSlimmableSize (double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    size_t GetActiveIndex() const { return (size_t) active_index.load (std::memory_order_acquire); }
    size_t GetNumSubmodels() const { return submodels.size(); }
    DSP& GetSubmodel (size_t index) { return *submodels[index].model; }

private:
    DSP& active() { return *submodels[(size_t) active_index.load (std::memory_order_acquire)].model; }

    std::vector<Submodel> submodels;
    std::atomic<uint64_t> active_index { 0 };
    std::mutex model_mutex;
};

class ContainerConfig : public ModelConfig
{
public:
    explicit ContainerConfig (json configuration) : config (std::move (configuration)) {}
    std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) override;

    json config;
};

std::unique_ptr<ModelConfig> create_config (const json& config, double sample_rate);
} // namespace container
} // namespace nam
