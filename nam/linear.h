#pragma once

// The finite-impulse-response model: each output is a bias plus the causal convolution of an input
// channel with an impulse response. Serves "Linear" documents and impulse-response WAV files. Short
// responses run directly in the time domain, long ones through the partitioned-FFT engine; both
// have zero latency. Responses are resampled when the model is reset at another rate than the one
// they were recorded at.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp.h"
#include "linear_fft_state.h"
#include "registry.h"

namespace nam
{
enum class LinearImplementation
{
    Auto = 0,
    Direct = 1,
    PartitionedFFT = 2
};

class Linear : public Buffer
{
public:
    /** weights: the responses one after another (tap 0 first), then the biases when `bias` is set:
        one shared value when in == out or out == 1, else one per output.
        Throws std::runtime_error for an invalid channel pair, a receptive field below 1 or a
        weight count that does not match. */
    Linear (int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
            double expected_sample_rate, LinearImplementation implementation = LinearImplementation::Auto);
    ~Linear() override;

    /** Clears the history and the engine; processes no samples. */
    void prewarm() override;
    void process (float** input, float** output, int num_frames) override;
    bool SupportsArbitrarySampleRate() const override;
    long GetPrewarmSamples() override;

    /** Resamples the loaded responses to `sample_rate` (when the training rate is known and
        differs), then sizes the model. Every error is raised before anything changes. */
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetMaxBufferSize (int size) override;

    /** 1 direct, 2 partitioned FFT. */
    int GetActivePath() const { return active_path; }
    LinearImplementation GetImplementation() const { return implementation; }
    int GetReceptiveField() const { return receptive_field; }
    const std::vector<std::vector<float>>& GetImpulseResponses() const { return impulse_responses; }
    const std::vector<std::vector<float>>& GetLoadedImpulseResponses() const { return loaded_impulse_responses; }
    const std::vector<float>& GetBiases() const { return biases; }
    /** The engine, when the FFT path is active; null otherwise. */
    const LinearFFTState* GetFFTState() const { return fft_state.get(); }

protected:
    void _configure_weights();
    void _process_direct (float** input, float** output, int num_frames);
    void _configure_fft_state();
    void _process_fft (float** input, float** output, int num_frames);
    void _advance_fft_job (int tier, int lane);

    /** As Buffer's, but a history that has to grow for an oversized block keeps its last
        receptive-field samples instead of restarting from silence. */
    void _update_buffers_ (float** input, int num_frames) override;

    std::vector<std::vector<float>> kernels;
    std::vector<std::vector<float>> head_kernels;
    std::vector<float> biases;
    std::vector<std::vector<float>> loaded_impulse_responses;
    std::vector<std::vector<float>> impulse_responses;
    LinearImplementation implementation = LinearImplementation::Auto;
    int active_path = 1;
    std::unique_ptr<LinearFFTState> fft_state;

private:
    int numLanes() const { return std::max (num_input_channels, num_output_channels); }
    int lane_input (int lane) const { return num_input_channels == 1 ? 0 : lane; }
    int lane_response (int lane) const { return impulse_responses.size() == 1 ? 0 : lane; }
    int lane_output (int lane) const { return num_output_channels == 1 ? 0 : lane; }
    void choosePath();
};

namespace linear
{
/** Resamples one response from `from_rate` to `to_rate` (Catmull-Rom, gain from_rate / to_rate so
    the energy per second stays). Throws std::length_error when the result would be too long. */
std::vector<float> resample_impulse_response (const std::vector<float>& response, double from_rate, double to_rate);

/** "auto"; "direct", "legacy", "old"; "fft", "partitioned_fft", "partitioned-fft" (any case). */
LinearImplementation parse_implementation (const std::string& text);

class LinearConfig : public ModelConfig
{
public:
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;

    std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) override;
};

/** Reads a "Linear" document's "config" object. The sample rate is not used. */
LinearConfig parse_config_json (const nlohmann::json& config, double sample_rate);

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double sample_rate);
} // namespace linear
} // namespace nam
