#pragma once

// The model runtime's reading of impulse-response WAV files, through the project's strict RIFF/WAVE
// reader (io/WavFile): 16/24/32-bit integer PCM or 32-bit IEEE float, plain or extensible. A hostile
// file gives a message rather than a wrap-around, a loop or a large allocation.

#include <filesystem>
#include <vector>

namespace nam::detail
{
/** Reads an impulse response (mono or stereo). Returns the samples channel-major (all frames of
    channel 0, then channel 1) and sets the two outputs; on any failure it throws
    std::runtime_error "Could not load WAV impulse response [path]: reason" and sets nothing. */
std::vector<float> load_wav_ir (const std::filesystem::path& path, double& sample_rate, int& channels);

/** The same reader for audio of any channel count (1 to 65535), as the command-line tools need;
    its messages start "Could not load WAV file [path]: ". */
std::vector<float> load_wav_audio (const std::filesystem::path& path, double& sample_rate, int& channels);
} // namespace nam::detail
