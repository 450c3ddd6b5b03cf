#pragma once

// The contract every capture model fulfils: channel counts, the training rate, reset and prewarm,
// and block processing through `process`.
//
// Names follow the runtime's one convention, which its callers know them by: the public model
// operations in upper camel case (`Reset`, `ResetAndPrewarm`, `GetPrewarmSamples`), the two that run
// signal in lower case (`process`, `prewarm`), and values, members and internals in lower case with
// underscores (`num_frames`, `_update_buffers_`).

#include <cstdint>
#include <vector>

namespace nam
{
/** Base class of every capture model. A model is built by its architecture's configuration, sized
    by `Reset` (or `ResetAndPrewarm`) and then runs one block at a time through `process`.

    Threads: one thread at a time per model. `process` runs on the audio thread and allocates
    nothing as long as `num_frames` <= the `max_buffer_size` given last. */
class DSP
{
public:
    DSP (int in_channels, int out_channels, double expected_rate);
    virtual ~DSP() = default;

    /** Runs silence through the model for exactly GetPrewarmSamples() frames, in blocks of
        max_buffer_size frames and a shorter last one, so that the state reached does not depend
        on the prepared block size. Allocates: call it at reset time only. */
    virtual void prewarm();

    /** input: num_input_channels pointers to num_frames samples; output: num_output_channels
        pointers to num_frames writable samples. The base is the identity model. */
    virtual void process (float** input, float** output, int num_frames);

    virtual bool SupportsArbitrarySampleRate() const { return false; }
    virtual long GetPrewarmSamples() { return 0; }

    /** Stores the processing rate, sizes the model for blocks of up to max_buffer_size frames and
        prewarms it when prewarm_on_reset is set. */
    virtual void Reset (double sample_rate, int max_buffer_size);
    virtual void SetPrewarmOnReset (bool value) { prewarm_on_reset = value; }
    virtual void SetMaxBufferSize (int size) { max_buffer_size = size; }

    bool GetPrewarmOnReset() const { return prewarm_on_reset; }

    /** Reset with prewarm forced on; the model's own flag is left as it was, even when Reset throws. */
    void ResetAndPrewarm (double sample_rate, int max_buffer_size);

    void SetLoudness (double value);
    void SetInputLevel (double value);
    void SetOutputLevel (double value);

    bool HasLoudness() const { return has_loudness; }
    double GetLoudness() const { return loudness; }
    bool HasInputLevel() const { return has_input_level; }
    float GetInputLevel() const { return input_level; }
    bool HasOutputLevel() const { return has_output_level; }
    float GetOutputLevel() const { return output_level; }

    int GetNumInputChannels() const { return num_input_channels; }
    int GetNumOutputChannels() const { return num_output_channels; }
    double GetExpectedSampleRate() const { return expected_sample_rate; }
    bool HasExternalSampleRate() const { return has_external_sample_rate; }
    double GetExternalSampleRate() const { return external_sample_rate; }
    int GetMaxBufferSize() const { return max_buffer_size; }

protected:
    bool has_loudness = false;
    double loudness = 0.0;
    double expected_sample_rate = -1.0;
    bool has_external_sample_rate = false;
    double external_sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset = true;
    int num_input_channels = 0;
    int num_output_channels = 0;
    bool has_input_level = false;
    float input_level = 0.0f;
    bool has_output_level = false;
    float output_level = 0.0f;
};

/** A DSP that keeps one input history per input channel, long enough for 32 blocks plus the
    receptive field, and rewinds it when full. */
class Buffer : public DSP
{
public:
    Buffer (int in_channels, int out_channels, int receptive_field_size, double expected_rate);

    /** The longest input history a model keeps, in samples per channel; receptive fields and
        blocks that would need more are refused. */
    static constexpr int64_t kMaxHistorySamples = int64_t { 1 } << 28;

protected:
    /** Samples per channel the input history needs for blocks of up to num_frames: room for 32
        such blocks past the receptive field. */
    int64_t _input_history_needed (int num_frames) const;
    /** The length a history that needs `needed` samples is given: the next power of two. */
    static int64_t _input_history_length (int64_t needed);
    /** Replaces, cleared, every input history shorter than blocks of num_frames need. */
    void _grow_input_buffers (int num_frames);

    /** Copies the block into the histories (growing them off the audio path only when a block
        exceeds what they were sized for) and zeroes the output scratch blocks. */
    virtual void _update_buffers_ (float** input, int num_frames);
    virtual void _rewind_buffers_();

    void _set_receptive_field (int receptive_field_size, int64_t input_buffer_size);
    void _reset_input_buffer();
    void _advance_input_buffer_ (int num_frames);

    int receptive_field = 0;
    int64_t input_buffer_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;
};

/** The calling thread's default for prewarm_on_reset of models constructed on it (true unless a
    scope says otherwise). */
bool GetPrewarmOnResetDefault();

/** Sets the calling thread's prewarm-on-reset default for its lifetime; scopes nest. */
class ScopedPrewarmOnResetDefault
{
public:
    explicit ScopedPrewarmOnResetDefault (bool value);
    ~ScopedPrewarmOnResetDefault();
    ScopedPrewarmOnResetDefault (const ScopedPrewarmOnResetDefault&) = delete;
    ScopedPrewarmOnResetDefault& operator= (const ScopedPrewarmOnResetDefault&) = delete;

private:
    bool previous;
};
} // namespace nam
