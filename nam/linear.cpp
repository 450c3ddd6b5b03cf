/*
 * Runs finite impulse responses over blocks of audio and adds a constant bias to each output. A
 * parsed LinearConfig creates the model, Reset resamples the loaded responses to the processing
 * rate, and SetMaxBufferSize sizes the history and picks the processing path again. Each block
 * first enters the input history, then every lane (an input, a response and an output) adds its
 * result, and only then does the history advance. The direct path sums all taps itself, while the
 * FFT path sums the first taps and passes the result on to LinearFFTState.
 */
#include "linear.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "simd_kernels.h"
#include "json_integers.h"

namespace nam
{
namespace
{
constexpr int64_t kMaxIntSize = int64_t { 1 } << 31;

// No real capture or impulse response has more than a handful of channels or runs for minutes; a
// document claiming more would only make the model allocate per-lane state without bound (every
// lane keeps its own history and engine state, sized by the response).
constexpr int64_t kMaxChannels = 1024;
// The limit covers the taps of all lanes together: 1024 lanes leave 65536 taps for each.
constexpr int64_t kMaxLaneTaps = int64_t { 1 } << 26;

const char* const kBufferTooLarge = "Linear input buffer is too large";

// The input history holds 32 blocks plus the response; Buffer refuses longer histories, so we
// refuse them first, before anything has changed.
bool historyTooLarge (int64_t maxBufferSize, int64_t length)
{
    // Computed in 64 bits, where even the largest int block and length cannot overflow. A block of
    // 4096 with 8192 taps needs 32 * 4096 + 8192 = 139264 samples.
    const int64_t size = 32 * maxBufferSize + length;
    return size >= kMaxIntSize || size > Buffer::kMaxHistorySamples;
}

// Runs before the Buffer base allocates anything, so that a hostile layout fails cheaply.
int checkedInputCount (int in, int out, int receptiveField, bool bias, size_t weightCount)
{
    // Returning early skips the remaining checks, so the sizes below can rely on positive channel
    // counts.
    if (in <= 0 || out <= 0)
        return in; // the base reports non-positive channel counts

    if (! (in == out || in == 1 || out == 1))
        throw std::runtime_error ("Linear requires equal channel counts or one input/output channel");
    if (in > kMaxChannels || out > kMaxChannels)
        throw std::runtime_error ("Linear supports at most 1024 channels");
    if (receptiveField < 1)
        throw std::runtime_error ("Linear receptive field must be at least 1");

    // Equal channel counts share one response and one bias; otherwise each channel of the wider
    // side has its own response, and each output its own bias. With 100 taps and a bias, 2 in and
    // 2 out need 101 weights, 1 in and 2 out need 202, and 2 in and 1 out need 201.
    const int64_t responses = in == out ? 1 : std::max (in, out);
    const int64_t biasCount = bias ? ((in == out || out == 1) ? 1 : out) : 0;
    if ((int64_t) weightCount != (int64_t) receptiveField * responses + biasCount)
        throw std::runtime_error ("Linear parameter count does not match impulse responses and output biases");
    // The receptive field takes the block's place here, so 32 times the response must fit in a
    // history.
    if (historyTooLarge (receptiveField, 0))
        throw std::length_error (kBufferTooLarge);
    if ((int64_t) std::max (in, out) * receptiveField > kMaxLaneTaps)
        throw std::runtime_error ("Linear model is too large");
    return in;
}

/* dst[t] = (or +=) sum over k < length of kernel[k] * x[t + k], for t < n, by the loops chosen for
   this processor; every frame sums in tap order, so the result never depends on how a stream is
   cut into blocks. */
void convolveFrames (const float* kernel, int length, const float* x, float* dst, int n, bool accumulate)
{
    // The table is fetched once, on the first call, and shared by all models.
    static const SimdKernels& kernels = simd_kernels();
    kernels.fir_frames (kernel, length, x, dst, n, accumulate);
}

// Frames per head computation of the FFT path: a stack scratch, so any block size works without
// allocating.
constexpr int kHeadChunk = 256;

// Rounds up, so 1000 taps going from 48000 to 44100 Hz (918.75) become 919. The limit is tested on
// the double, before the cast, and the result is at least 1, so a resampled response is never
// empty.
int64_t resampledLength (int64_t length, double fromRate, double toRate)
{
    const double ratio = toRate / fromRate;
    const double size = std::ceil ((double) length * ratio);
    if (! std::isfinite (size) || size > 2147483647.0)
        throw std::length_error ("Resampled Linear impulse response is too large");
    return std::max<int64_t> ((int64_t) size, 1);
}
} // namespace

//==============================================================================
Linear::Linear (int in_channels, int out_channels, int receptiveField, bool bias, const std::vector<float>& weights,
                double expectedSampleRate, LinearImplementation impl)
    : Buffer (checkedInputCount (in_channels, out_channels, receptiveField, bias, weights.size()), out_channels,
              receptiveField, expectedSampleRate),
      implementation (impl)
{
    // The weights hold the responses one after another, each in time order, followed by the
    // biases. checkedInputCount has already matched their number to this layout, so the iterator
    // ranges below stay inside the vector.
    const size_t length = (size_t) receptiveField;
    const size_t responses = in_channels == out_channels ? 1 : (size_t) std::max (in_channels, out_channels);

    impulse_responses.resize (responses);
    for (size_t r = 0; r < responses; ++r)
        impulse_responses[r].assign (weights.begin() + (std::ptrdiff_t) (r * length),
                                     weights.begin() + (std::ptrdiff_t) ((r + 1) * length));
    // The responses as loaded are kept apart so that each Reset resamples from them. Starting from
    // an already resampled set would add up interpolation errors with every change of rate.
    loaded_impulse_responses = impulse_responses;
    _configure_weights();

    biases.assign ((size_t) out_channels, 0.0f);
    if (bias)
    {
        const size_t first = responses * length;
        // A shared bias is copied to every output, so the processing code can index biases by
        // output in all layouts.
        const bool shared = in_channels == out_channels || out_channels == 1;
        for (size_t o = 0; o < biases.size(); ++o)
            biases[o] = weights[first + (shared ? 0 : o)];
    }

    choosePath();
}

Linear::~Linear() = default;

bool Linear::SupportsArbitrarySampleRate() const
{
    // Without a known training rate (-1) there is no ratio to resample by, and Reset then uses the
    // responses as loaded.
    return std::isfinite (expected_sample_rate) && expected_sample_rate > 0.0;
}

long Linear::GetPrewarmSamples() { return receptive_field; }

// Stores each response reversed, because convolveFrames walks forward through both the kernel and
// the samples. A response {1, 2, 3} becomes {3, 2, 1}, so the oldest sample in the window meets
// the last tap and the newest meets the first. Must run again whenever impulse_responses changes.
void Linear::_configure_weights()
{
    kernels.resize (impulse_responses.size());
    for (size_t r = 0; r < impulse_responses.size(); ++r)
        kernels[r].assign (impulse_responses[r].rbegin(), impulse_responses[r].rend());
}

// Path 1 is direct and path 2 is FFT. An explicit choice wins at any length; automatic choice
// takes the direct path up to 1024 taps and asks the dispatch table beyond that. Choosing FFT
// always builds a new state, so whatever the old one had in progress is dropped.
void Linear::choosePath()
{
    const int64_t length = (int64_t) impulse_responses[0].size();
    if (implementation == LinearImplementation::PartitionedFFT)
        active_path = 2;
    else if (implementation == LinearImplementation::Direct || length <= 1024)
        active_path = 1;
    else
        active_path = linear_fft_dispatch_row (length).auto_path;

    if (active_path == 2)
        _configure_fft_state();
    else
        fft_state.reset();
}

void Linear::_configure_fft_state()
{
    // Built in a local first, so that an exception while constructing it leaves the present state
    // and head kernels in place.
    auto state = std::make_unique<LinearFFTState> (impulse_responses, numLanes());
    const size_t head = (size_t) state->head_length;
    head_kernels.resize (impulse_responses.size());
    // Takes the first head taps, reversed like the full kernels: with a head of 2, {1, 2, 3, 4}
    // gives {2, 1}. head_length must not exceed the response length, or the range would start past
    // its end.
    for (size_t r = 0; r < impulse_responses.size(); ++r)
        head_kernels[r].assign (std::make_reverse_iterator (impulse_responses[r].begin() + (std::ptrdiff_t) head),
                                impulse_responses[r].rend());
    fft_state = std::move (state);
}

void Linear::SetMaxBufferSize (int size)
{
    // The length comes from the response itself, since Reset may just have swapped in one of
    // another length while receptive_field still holds the old value.
    const int64_t length = (int64_t) impulse_responses[0].size();
    if (size < 0 || historyTooLarge (size, length))
        throw std::length_error (kBufferTooLarge);

    // The qualified name calls the base version, so the call does not come back to this method.
    DSP::SetMaxBufferSize (size);
    _set_receptive_field ((int) length, 32 * (int64_t) size + length);
    for (auto& block : output_buffers)
        block.resize ((size_t) size);
    choosePath();
}

void Linear::Reset (double sample_rate, int maxBufferSize)
{
    if (! std::isfinite (sample_rate) || ! (sample_rate > 0.0))
        throw std::invalid_argument ("Linear processing sample rate must be finite and positive");
    const double training = expected_sample_rate;
    if (training != -1.0 && (! std::isfinite (training) || ! (training > 0.0)))
        throw std::invalid_argument ("Linear training sample rate must be finite and positive, or unknown (-1)");
    if (maxBufferSize < 0)
        throw std::invalid_argument ("Linear maximum buffer size must be non-negative");

    // An exact comparison: equal rates use the loaded taps bit for bit, without passing through
    // the interpolator.
    const bool resample = training != -1.0 && training != sample_rate;
    const int64_t loadedLength = (int64_t) loaded_impulse_responses[0].size();
    // The new length is known before any resampling, so an absurd rate fails without first
    // allocating the absurd response.
    const int64_t length = resample ? resampledLength (loadedLength, training, sample_rate) : loadedLength;
    if (historyTooLarge (maxBufferSize, length) || numLanes() * length > kMaxLaneTaps)
        throw std::length_error (kBufferTooLarge);

    // The new set is built aside and swapped in when complete, so a failure while resampling
    // leaves the current responses untouched.
    std::vector<std::vector<float>> responses;
    responses.reserve (loaded_impulse_responses.size());
    for (const auto& loaded : loaded_impulse_responses)
        responses.push_back (resample ? linear::resample_impulse_response (loaded, training, sample_rate) : loaded);

    impulse_responses.swap (responses);
    // Rebuilt right after the swap, because the direct path reads the reversed copies and would
    // otherwise go on playing the old responses.
    _configure_weights();
    DSP::Reset (sample_rate, maxBufferSize);
}

// A finite response has settled once its history holds only silence, so the state is cleared
// instead of running samples through the model. If no block size has been set yet, 4096 is used so
// that there are buffers to clear.
void Linear::prewarm()
{
    if (max_buffer_size == 0)
        SetMaxBufferSize (4096);

    for (auto& history : input_buffers)
        std::fill (history.begin(), history.end(), 0.0f);
    for (auto& block : output_buffers)
        std::fill (block.begin(), block.end(), 0.0f);
    _reset_input_buffer();
    if (fft_state != nullptr)
        fft_state->clear();
}

void Linear::process (float** input, float** output, int num_frames)
{
    if (num_frames < 1)
        return;
    // The direct path can stand in whenever there is no FFT state, since kernels hold the complete
    // responses on either path.
    if (active_path == 2 && fft_state != nullptr)
        _process_fft (input, output, num_frames);
    else
        _process_direct (input, output, num_frames);
}

void Linear::_process_direct (float** input, float** output, int num_frames)
{
    _update_buffers_ (input, num_frames);

    // The biases overwrite what the output held, and the lanes then add to them. Filling after the
    // first lane would erase its result.
    for (int o = 0; o < num_output_channels; ++o)
        std::fill (output[o], output[o] + num_frames, biases[(size_t) o]);

    const int length = receptive_field;
    for (int lane = 0; lane < numLanes(); ++lane)
    {
        // input_buffer_offset marks the block's first frame, so the window starts length - 1
        // samples earlier. With 4 taps and an offset of 100, frame 0 reads samples 97 to 100.
        const float* x = input_buffers[(size_t) lane_input (lane)].data() + input_buffer_offset - length + 1;
        convolveFrames (kernels[(size_t) lane_response (lane)].data(), length, x, output[lane_output (lane)], num_frames,
                        true);
    }

    // Must follow the last lane, as each lane finds its window through the offset that this call
    // moves on.
    _advance_input_buffer_ (num_frames);
}

void Linear::_process_fft (float** input, float** output, int num_frames)
{
    _update_buffers_ (input, num_frames);

    for (int o = 0; o < num_output_channels; ++o)
        std::fill (output[o], output[o] + num_frames, biases[(size_t) o]);

    const int head = fft_state->head_length;
    float headBlock[kHeadChunk];
    // Splits the block to fit the stack scratch: 600 frames run as 256, 256 and 88. The history
    // already holds the whole block, so done only shifts the read and write positions.
    for (int done = 0; done < num_frames; done += kHeadChunk)
    {
        const int count = std::min (kHeadChunk, num_frames - done);
        // Lanes only meet where they share an output, and there they still add in lane order for
        // every frame, so running one lane's frames after another's is the same as interleaving.
        for (int lane = 0; lane < numLanes(); ++lane)
        {
            const int response = lane_response (lane);
            const float* x = input_buffers[(size_t) lane_input (lane)].data() + input_buffer_offset + done;
            // Overwrites instead of accumulating, because headBlock is reused by each lane and
            // would otherwise carry the previous lane's sums.
            convolveFrames (head_kernels[(size_t) response].data(), head, x - head + 1, headBlock, count, false);
            fft_state->process_lane (lane, response, x, headBlock, output[lane_output (lane)] + done, count);
        }
        // Called once per chunk, after every lane has been given the same count of frames.
        fft_state->finish_block (count);
    }

    _advance_input_buffer_ (num_frames);
}

void Linear::_update_buffers_ (float** input, int num_frames)
{
    const int64_t needed = _input_history_needed (num_frames);
    // A need beyond kMaxHistorySamples is not grown here and goes to the base method as it is.
    if ((int64_t) input_buffers[0].size() < needed && needed <= kMaxHistorySamples)
    {
        // Only reached when a host passes a larger block than it promised. Dropping the past here
        // would cut the response's tail off mid-stream while the engine's own state carries on.
        const int64_t size = _input_history_length (needed);
        for (auto& history : input_buffers)
        {
            std::vector<float> grown ((size_t) size, 0.0f);
            // Moves the receptive_field samples just before the write position to the front. With
            // a field of 3 and an offset of 10, samples 7, 8 and 9 land at 0, 1 and 2, and the new
            // block starts at 3.
            std::copy_n (history.begin() + (input_buffer_offset - receptive_field), receptive_field, grown.begin());
            history.swap (grown);
        }
        input_buffer_offset = receptive_field;
    }
    Buffer::_update_buffers_ (input, num_frames);
}

void Linear::_advance_fft_job (int tier, int lane)
{
    if (fft_state != nullptr)
        fft_state->advance_job (tier, lane, lane_response (lane));
}

//==============================================================================
namespace linear
{
// Cubic (Catmull-Rom) interpolation between the two middle ones of four neighbouring taps. The
// gain offsets the change in tap count: from 48000 to 96000 Hz there are twice as many taps, each
// scaled by one half, which keeps the loudness of the response about the same.
std::vector<float> resample_impulse_response (const std::vector<float>& x, double fromRate, double toRate)
{
    const double ratio = toRate / fromRate;
    const double gain = fromRate / toRate;
    const int64_t n = (int64_t) x.size();
    const int64_t m = resampledLength (n, fromRate, toRate);

    // Taps outside the response count as zero, so the four-point window may reach past either end.
    auto at = [&] (int64_t j) { return j < 0 || j >= n ? 0.0 : (double) x[(size_t) j]; };

    std::vector<float> out ((size_t) m);
    out[0] = (float) (at (0) * gain);
    for (int64_t i = 1; i < m; ++i)
    {
        // The output tap's position in source taps. At a ratio of 2, tap 3 lies at 1.5, so k is 1,
        // f is 0.5 and the window is x[0] to x[3].
        const double p = (double) i / ratio;
        const double fk = std::floor (p);
        const int64_t k = (int64_t) fk;
        const double f = p - fk;
        const double a = at (k - 1), b = at (k), c = at (k + 1), d = at (k + 2);
        // At f = 0 this gives b exactly. For a, b, c, d = 0, 1, 0, 0 and f = 0.5 it gives 0.5625.
        const double value = (((c - a) + ((4.0 * c + 2.0 * a - 5.0 * b - d) + (3.0 * (b - c) + d - a) * f) * f) * (f * 0.5) + b);
        out[(size_t) i] = (float) (value * gain);
    }
    return out;
}

LinearImplementation parse_implementation (const std::string& text)
{
    // Only a copy is lowered, and only its ASCII letters, so the error below can quote the text as
    // given.
    std::string lower = text;
    for (auto& ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = (char) (ch - 'A' + 'a');

    if (lower == "auto")
        return LinearImplementation::Auto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::PartitionedFFT;
    throw std::runtime_error ("Unsupported Linear implementation: " + text);
}

std::unique_ptr<DSP> LinearConfig::create (std::vector<float> weights, double sample_rate)
{
    return std::make_unique<Linear> (in_channels, out_channels, receptive_field, bias, weights, sample_rate,
                                     implementation);
}

LinearConfig parse_config_json (const nlohmann::json& config, double /*sample_rate*/)
{
    // receptive_field and bias are required, and at() throws when one is absent; the channel
    // counts default to 1 and the implementation to "auto".
    LinearConfig result;

    // Sizes are read wide and range-checked: a document's numbers must never wrap into a
    // plausible-looking small or negative size.
    const auto receptiveField = json_to_int64 (config.at ("receptive_field"), "Linear");
    if (receptiveField < 1 || receptiveField > std::numeric_limits<int>::max())
        throw std::runtime_error ("Linear receptive field must be between 1 and 2147483647");
    result.receptive_field = (int) receptiveField;
    result.bias = config.at ("bias").get<bool>();

    // The clamp keeps the narrowing cast from wrapping: -5000000000 becomes -2147483648, still
    // negative, and not some positive count.
    auto channels = [&] (const char* key) {
        const auto it = config.find (key);
        const auto value = it == config.end() ? int64_t { 1 } : json_to_int64 (*it, "Linear");
        if (value > kMaxChannels)
            throw std::runtime_error ("Linear supports at most 1024 channels");
        // Zero or negative counts are left for the model to refuse with its usual message.
        return (int) std::max<int64_t> (value, std::numeric_limits<int>::min());
    };
    result.in_channels = channels ("in_channels");
    result.out_channels = channels ("out_channels");
    result.implementation = parse_implementation (config.value ("implementation", std::string ("auto")));
    return result;
}

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double sample_rate)
{
    return std::make_unique<LinearConfig> (parse_config_json (config, sample_rate));
}
} // namespace linear

// Registers the parser during static initialisation. The name must equal the document's
// architecture text, which the loader also sets to "Linear" for impulse-response WAV files.
static ConfigParserHelper _register_Linear ("Linear", linear::create_config);
} // namespace nam
