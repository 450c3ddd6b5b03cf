#include "dsp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
// Initial-exec: read at every model's construction without a call into the dynamic loader, and no
// dynamic TLS block is left behind when a host unloads a plug-in holding the runtime.
thread_local bool gPrewarmOnResetDefault __attribute__ ((tls_model ("initial-exec"))) = true;

// A history longer than this (a quarter of a gigasample per channel) only comes from a corrupt or
// hostile document; refusing it keeps every later size computation far from overflow.
} // namespace

bool GetPrewarmOnResetDefault() { return gPrewarmOnResetDefault; }

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault (bool value)
    : previous (gPrewarmOnResetDefault)
{
    gPrewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault() { gPrewarmOnResetDefault = previous; }

//==============================================================================
DSP::DSP (int in_channels, int out_channels, double expected_rate)
    : expected_sample_rate (expected_rate),
      prewarm_on_reset (gPrewarmOnResetDefault),
      num_input_channels (in_channels),
      num_output_channels (out_channels)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error ("Channel counts must be positive");
}

void DSP::prewarm()
{
    if (max_buffer_size == 0)
        SetMaxBufferSize (4096);

    const long n = GetPrewarmSamples();
    if (n <= 0)
        return;

    // Exactly n frames, whatever the block size: a recurrent model need not settle to the last
    // bit on silence, so a longer prewarm would leave it in another state.
    const int block = (int) std::min<long> (std::max (max_buffer_size, 1), n);
    std::vector<std::vector<float>> in ((size_t) num_input_channels, std::vector<float> ((size_t) block, 0.0f));
    std::vector<std::vector<float>> out ((size_t) num_output_channels, std::vector<float> ((size_t) block, 0.0f));
    std::vector<float*> inPtrs, outPtrs;
    for (auto& c : in)
        inPtrs.push_back (c.data());
    for (auto& c : out)
        outPtrs.push_back (c.data());

    for (long done = 0; done < n; done += block)
        process (inPtrs.data(), outPtrs.data(), (int) std::min<long> (block, n - done));
}

void DSP::process (float** input, float** output, int num_frames)
{
    if (num_frames < 1)
        return;

    const int shared = std::min (num_input_channels, num_output_channels);
    for (int c = 0; c < shared; ++c)
        std::memmove (output[c], input[c], (size_t) num_frames * sizeof (float));
    for (int c = num_input_channels; c < num_output_channels; ++c)
        std::fill (output[c], output[c] + num_frames, 0.0f);
}

void DSP::Reset (double sample_rate, int maxBufferSize)
{
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    SetMaxBufferSize (maxBufferSize);
    if (prewarm_on_reset)
        prewarm();
}

void DSP::ResetAndPrewarm (double sample_rate, int maxBufferSize)
{
    const bool remembered = prewarm_on_reset;
    SetPrewarmOnReset (true);
    try
    {
        Reset (sample_rate, maxBufferSize);
    }
    catch (...)
    {
        SetPrewarmOnReset (remembered);
        throw;
    }
    SetPrewarmOnReset (remembered);
}

void DSP::SetLoudness (double value)
{
    loudness = value;
    has_loudness = true;
}

namespace
{
// Narrowing a double outside float's range is undefined; a document may hold any number.
float toFloatLevel (double value)
{
    constexpr double limit = (double) std::numeric_limits<float>::max();
    return std::isnan (value) ? 0.0f : (float) std::clamp (value, -limit, limit);
}
} // namespace

void DSP::SetInputLevel (double value)
{
    input_level = toFloatLevel (value);
    has_input_level = true;
}

void DSP::SetOutputLevel (double value)
{
    output_level = toFloatLevel (value);
    has_output_level = true;
}

//==============================================================================
Buffer::Buffer (int in_channels, int out_channels, int receptive_field_size, double expected_rate)
    : DSP (in_channels, out_channels, expected_rate)
{
    _set_receptive_field (receptive_field_size, 32 * (int64_t) receptive_field_size);
}

void Buffer::_set_receptive_field (int receptive_field_size, int64_t input_buffer_size)
{
    if (receptive_field_size < 0)
        throw std::invalid_argument ("Receptive field must not be negative: " + std::to_string (receptive_field_size));
    if (input_buffer_size < receptive_field_size || input_buffer_size > kMaxHistorySamples)
        throw std::length_error ("Receptive field is too large: " + std::to_string (receptive_field_size));

    receptive_field = receptive_field_size;
    input_buffers.resize ((size_t) num_input_channels);
    for (auto& history : input_buffers)
        history.assign ((size_t) input_buffer_size, 0.0f);
    output_buffers.resize ((size_t) num_output_channels);
    input_buffer_offset = receptive_field_size;
}

void Buffer::_reset_input_buffer() { input_buffer_offset = receptive_field; }

int64_t Buffer::_input_history_needed (int num_frames) const
{
    return 32 * (int64_t) std::max (num_frames, 0) + receptive_field;
}

int64_t Buffer::_input_history_length (int64_t needed)
{
    int64_t size = 2;
    while (size < needed)
        size *= 2;
    return size;
}

void Buffer::_grow_input_buffers (int num_frames)
{
    const int64_t needed = _input_history_needed (num_frames);
    for (auto& history : input_buffers)
        if ((int64_t) history.size() < needed)
            history.assign ((size_t) _input_history_length (needed), 0.0f);
}

void Buffer::_update_buffers_ (float** input, int num_frames)
{
    const int n = std::max (num_frames, 0);
    if (_input_history_needed (n) > kMaxHistorySamples)
        throw std::length_error ("Block is too large for the input history: " + std::to_string (num_frames));

    _grow_input_buffers (n);

    if ((int64_t) input_buffers[0].size() < input_buffer_offset + n)
        _rewind_buffers_();

    for (size_t c = 0; c < input_buffers.size(); ++c)
        std::copy (input[c], input[c] + n, input_buffers[c].begin() + input_buffer_offset);

    for (auto& block : output_buffers)
    {
        block.resize ((size_t) n);
        std::fill (block.begin(), block.end(), 0.0f);
    }
}

void Buffer::_rewind_buffers_()
{
    for (auto& history : input_buffers)
    {
        // The source and destination overlap when the offset is below twice the receptive field.
        std::memmove (history.data(), history.data() + input_buffer_offset - receptive_field,
                      (size_t) receptive_field * sizeof (float));
    }
    input_buffer_offset = receptive_field;
}

void Buffer::_advance_input_buffer_ (int num_frames) { input_buffer_offset += num_frames; }
} // namespace nam
