#pragma once

// A WaveNet capture that can run with fewer channels than it was trained with: for a requested
// channel count per layer array it builds an ordinary WaveNet from the leading rows and columns of
// every weight block, and hands it to the audio thread without locking or freeing there.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "../dsp.h"
#include "../registry.h"
#include "../slimmable.h"
#include "config.h"

namespace nam
{
namespace slimmable_wavenet
{
/** A model built for one set of per-array channel counts; immutable once handed over. */
struct StagedSlimModel
{
    std::shared_ptr<DSP> model;
    std::vector<int> channels;
};

/** Threads: `process` runs on the audio thread; `SetSlimmableSize` on one control thread at a
    time, concurrently with `process`. `Reset`, `SetMaxBufferSize`, `prewarm` and
    `SetPrewarmOnReset` must not overlap `process`, as for every model. Models are built and freed
    only on control threads: the audio thread takes a staged model with one atomic exchange. */
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    SlimmableWavenet (std::vector<wavenet::LayerArrayParams> layer_array_params,
                      std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                      bool with_head, nlohmann::json condition_config, std::vector<float> weights,
                      double expected_sample_rate);
    ~SlimmableWavenet() override;

    void prewarm() override;
    void process (float** input, float** output, int num_frames) override;
    long GetPrewarmSamples() override { return 0; }
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool value) override;
    void SetMaxBufferSize (int size) override;

    void SetSlimmableSize (double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    /** The channel counts of the model that runs (or will run from the next `process` on).
        Control side. */
    std::vector<int> GetRequestedChannels();

    /** For each array, the channel count SetSlimmableSize (size) chooses. */
    std::vector<int> ChannelsForSize (double size) const;

    /** Builds the model for these channel counts as SetSlimmableSize would, without staging it. */
    std::unique_ptr<DSP> _create_wavenet_for_channels (const std::vector<int>& channels) const;

private:
    void _rebuild_model (const std::vector<int>& channels);
    void _stage_rebuild_model (const std::vector<int>& channels);
    void _pending_store_release (std::shared_ptr<StagedSlimModel> staged);
    void _pending_clear_release();
    /** Brings the control-side record up to date with what the audio thread has taken. */
    void reconcile();

    std::vector<wavenet::LayerArrayParams> layer_array_params;
    std::vector<std::vector<int>> per_array_allowed_channels;
    int in_channels = 1;
    float head_scale = 0.0f;
    nlohmann::json condition_config;
    std::vector<float> weights;

    // Audio side: the model `process` runs, replaced only by `process`.
    StagedSlimModel* active = nullptr;
    // The hand-over: published by the control side, taken (exchanged for null) by `process`.
    std::atomic<StagedSlimModel*> pending { nullptr };

    // Control side: owners of the model the audio thread runs and of the one it may be taking.
    std::mutex control_mutex;
    std::shared_ptr<StagedSlimModel> live;
    std::shared_ptr<StagedSlimModel> published;

    int prepared_max_buffer_size = 0;
    double prepared_sample_rate = 0.0;
};

class SlimmableWavenetConfig : public ModelConfig
{
public:
    explicit SlimmableWavenetConfig (nlohmann::json configuration) : config (std::move (configuration)) {}
    std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) override;

    nlohmann::json config;
};

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace slimmable_wavenet
} // namespace nam
