#pragma once

// Mono WAV files as the library and the render host read them: canonical 44-byte header, 24-bit
// integer or 32-bit float samples.

#include <filesystem>
#include <vector>

namespace demo
{
enum class WavFormat
{
    int24,
    float32
};

/** Writes the samples (clipped to [-1, 1] for integer files); throws std::runtime_error on failure. */
void writeMonoWav (const std::filesystem::path& file, const std::vector<float>& samples, int sampleRate, WavFormat format);
} // namespace demo
