#pragma once

// Fixtures the tests build themselves: model documents with generated weights, and WAV files
// (made by the tools' one WAV writer, tools/common/WavWriter) in a per-test temporary folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support
{
/** A fresh, empty folder below the system's temporary folder, removed when the object goes. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/ (const std::string& name) const { return root / name; }

private:
    std::filesystem::path root;
};

void writeBytes (const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
/** The file's bytes; none when it cannot be read. */
std::vector<uint8_t> readBytes (const std::filesystem::path& file);
void writeText (const std::filesystem::path& file, const std::string& text);

/** Deterministic weights in [-scale, scale]. */
std::vector<float> randomWeights (std::size_t count, uint32_t seed, float scale = 1.0f);

/** A model document of the given architecture, config and weights (version 0.5.4 unless given). */
nlohmann::json modelDocument (const std::string& architecture, const nlohmann::json& config,
                              const std::vector<float>& weights, const std::string& version = "0.5.4",
                              double sampleRate = 48000.0);

/** The "config" of a standard capture: one array of 23 dilated layers of 3 or 8 channels with
    LeakyReLU, no gating, and a 16-tap head (the shape the fast path serves). */
nlohmann::json standardCaptureConfig (int channels);

/** The number of weights a standard capture of that many channels takes, head_scale included. */
std::size_t standardCaptureWeightCount (int channels);

/** The bytes of a WAV file with the plain 44-byte header (wav::Header::plain: float files too,
    without the fact chunk the tools write), all channels as long as the first. bits: 16, 24 or 32
    (integer, samples clipped to [-1, 1)), or 32 with isFloat; anything else throws. */
std::vector<uint8_t> wavBytes (const std::vector<std::vector<float>>& channels, uint32_t sampleRate,
                               int bits, bool isFloat);

/** Reads a 32-bit float or PCM WAV file written by our tools into channels of samples. */
std::vector<std::vector<float>> readWav (const std::filesystem::path& file, uint32_t* sampleRate = nullptr);
} // namespace testing_support
