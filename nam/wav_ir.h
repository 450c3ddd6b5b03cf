#pragma once

// A strict, self-contained RIFF/WAVE reader: 16/24/32-bit integer PCM or 32-bit IEEE float, plain
// or extensible. Every header field it relies on is validated, and every size read from the file is
// checked in 64 bits, so a hostile file gives a message rather than a wrap-around.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace nam::detail
{
/** Reads an impulse response (mono or stereo). Returns the samples channel-major (all frames of
    channel 0, then channel 1) and sets the two outputs; on any failure it throws
    std::runtime_error "Could not load WAV impulse response [path]: reason" and sets nothing. */
std::vector<float> load_wav_ir (const std::filesystem::path& path, double& sample_rate, int& channels);

/** The same reader for audio of any channel count (1 to 65535), as the command-line tool needs;
    its messages start "Could not load WAV file [path]: ". */
std::vector<float> load_wav_audio (const std::filesystem::path& path, double& sample_rate, int& channels);

/** The start of a file's first channel, read by load_wav_excerpt. */
struct WavExcerpt
{
    std::vector<float> samples; ///< the first min(file_frames, max_frames) samples of channel 0
    uint64_t file_frames = 0; ///< frames the file holds
    double sample_rate = 0.0;
    int channels = 0;
    bool cancelled = false; ///< should_stop answered true; `samples` is then empty
};

/** The same checks as load_wav_audio (same messages), but reads only the first `max_frames`
    frames of channel 0, so memory and reading stay bounded by what the caller asks for, whatever
    the file declares. A non-finite float sample reads as 0. `should_stop` (may be empty) is asked
    before each read of at most 64 KiB, so a long read can be abandoned at once. */
WavExcerpt load_wav_excerpt (const std::filesystem::path& path, std::size_t max_frames,
                             const std::function<bool()>& should_stop);
} // namespace nam::detail
