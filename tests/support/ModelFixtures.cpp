/*
 * Builds the inputs tests feed to the code under test and reads back the audio it writes. Model
 * documents are assembled in memory from a config and seeded weights, and reach disk only when a
 * test writes them out, usually below a temporary folder that lives as long as its object. WAV
 * bytes come from the shared encoder, while reading uses a separate chunk parser here, which also
 * takes layouts that the encoder does not make. The text writer goes through the byte writer, so
 * both create missing parent folders and throw on failure.
 */
#include "ModelFixtures.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include "tools/common/WavWriter.h"

namespace testing_support
{
TempFolder::TempFolder()
{
    // The process id keeps test programs running side by side apart, and the atomic counter does
    // so for several folders within one process, even across threads.
    static std::atomic<int> counter { 0 };
    root = std::filesystem::temp_directory_path()
           / ("kestrune-test-" + std::to_string (::getpid()) + "-" + std::to_string (counter++));
    // A process that ended without its destructors may have left a folder under a reused id, so
    // the name is cleared first.
    std::filesystem::remove_all (root);
    std::filesystem::create_directories (root);
}

TempFolder::~TempFolder()
{
    // The overload with an error code does not report failure by throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
}

void writeBytes (const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories (file.parent_path());
    std::ofstream out (file, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    // One check covers both a failed open and a failed write, since writing to a stream that did
    // not open also leaves it failed.
    if (! out)
        throw std::runtime_error ("could not write " + file.string());
}

std::vector<uint8_t> readBytes (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

void writeText (const std::filesystem::path& file, const std::string& text)
{
    writeBytes (file, std::vector<uint8_t> (text.begin(), text.end()));
}

std::vector<float> randomWeights (std::size_t count, uint32_t seed, float scale)
{
    // The generator's sequence is fixed by the C++ standard but the distribution's is not, so a
    // seed repeats its weights only with the same standard library.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> w (count);
    for (auto& x : w)
        x = dist (rng);
    return w;
}

nlohmann::json modelDocument (const std::string& architecture, const nlohmann::json& config,
                              const std::vector<float>& weights, const std::string& version, double sampleRate)
{
    nlohmann::json doc;
    doc["version"] = version;
    doc["architecture"] = architecture;
    doc["config"] = config;
    doc["weights"] = weights;
    // Zero or a negative rate leaves the key out, which gives a document without a sample rate.
    if (sampleRate > 0)
        doc["sample_rate"] = sampleRate;
    return doc;
}

nlohmann::json standardCaptureConfig (int channels)
{
    const std::vector<int> kernelSizes = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
    const std::vector<int> dilations = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
    // One entry per layer: this count has to match the 23 kernel sizes and 23 dilations above.
    nlohmann::json activation = nlohmann::json::array();
    for (int i = 0; i < 23; ++i)
        activation.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    nlohmann::json layerArray = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "kernel_sizes", kernelSizes },
        { "dilations", dilations },
        { "activation", activation },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
    };
    // The array is spelled out because plain braces round a single value can be read as that value
    // itself.
    return { { "layers", nlohmann::json::array ({ layerArray }) }, { "head_scale", 1.0 } };
}

std::size_t standardCaptureWeightCount (int channels)
{
    const std::size_t c = (std::size_t) channels;
    // In order: input weights, then per layer the convolution bias, condition weights and 1x1
    // weights with bias, then the kernels (21 of 6 taps, 2 of 15), the head's taps, and its bias
    // plus head_scale. For 3 channels: 3 + 414 + 1404 + 48 + 2 = 1871.
    return c + 23 * (c + c + c * c + c) + c * c * (21 * 6 + 2 * 15) + 16 * c + 2;
}

namespace
{
uint32_t get32 (const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian whatever the host. The caller makes sure that four bytes exist at this
    // position.
    return (uint32_t) b[at] | ((uint32_t) b[at + 1] << 8) | ((uint32_t) b[at + 2] << 16) | ((uint32_t) b[at + 3] << 24);
}
} // namespace

std::vector<uint8_t> wavBytes (const std::vector<std::vector<float>>& channels, uint32_t sampleRate, int bits,
                               bool isFloat)
{
    // Checked first because the choice below treats every other integer width as 32-bit.
    if (isFloat ? bits != 32 : bits != 16 && bits != 24 && bits != 32)
        throw std::invalid_argument ("no WAV fixture of " + std::to_string (bits) + (isFloat ? "-bit float" : "-bit integer") + " samples");
    const auto format = isFloat      ? wav::SampleFormat::float32
                        : bits == 16 ? wav::SampleFormat::int16
                        : bits == 24 ? wav::SampleFormat::int24
                                     : wav::SampleFormat::int32;

    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back (channel.data());
    // The first channel sets the length, so a shorter one would be read past its end. With no
    // channels the encoder throws.
    const auto frames = channels.empty() ? std::size_t { 0 } : channels[0].size();
    return wav::encode (pointers, frames, sampleRate, format, wav::Header::plain);
}

std::vector<std::vector<float>> readWav (const std::filesystem::path& file, uint32_t* sampleRate)
{
    std::ifstream in (file, std::ios::binary);
    std::vector<uint8_t> b ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp (b.data(), "RIFF", 4) != 0 || std::memcmp (b.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error ("not a WAV file: " + file.string());

    int format = 0, numChannels = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= b.size())
    {
        const uint32_t size = get32 (b, pos + 4);
        const size_t body = pos + 8;
        if (std::memcmp (b.data() + pos, "fmt ", 4) == 0)
        {
            format = b[body] | (b[body + 1] << 8);
            numChannels = b[body + 2] | (b[body + 3] << 8);
            if (sampleRate != nullptr)
                *sampleRate = get32 (b, body + 4);
            bits = b[body + 14] | (b[body + 15] << 8);
            // The extensible layout keeps the real format at the start of its sub-format field, 24
            // bytes into the chunk: 1 for PCM, 3 for float.
            if (format == 0xFFFE)
                format = b[body + 24];
        }
        else if (std::memcmp (b.data() + pos, "data", 4) == 0)
        {
            // The width and channel count come from the format chunk, which must therefore precede
            // the data.
            const size_t bytesPerSample = (size_t) bits / 8;
            // A cut-off file yields the whole frames it still has: 10 bytes of 16-bit stereo give
            // 10 / 4 = 2 frames.
            const size_t frames = std::min<size_t> (size, b.size() - body) / (bytesPerSample * (size_t) numChannels);
            std::vector<std::vector<float>> channels ((size_t) numChannels, std::vector<float> (frames));
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < numChannels; ++c)
                {
                    const size_t at = body + (f * (size_t) numChannels + (size_t) c) * bytesPerSample;
                    if (format == 3)
                    {
                        const uint32_t u = get32 (b, at);
                        std::memcpy (&channels[(size_t) c][f], &u, 4);
                    }
                    else
                    {
                        int64_t v = 0;
                        for (size_t k = 0; k < bytesPerSample; ++k)
                            v |= (int64_t) b[at + k] << (8 * k);
                        // Moves the sample's sign bit to the top and back, which extends the sign:
                        // 24-bit 0x800000 becomes -8388608, and dividing by 2^23 gives -1.0.
                        const int shift = 64 - bits;
                        v = (int64_t) ((uint64_t) v << shift) >> shift;
                        channels[(size_t) c][f] = (float) ((double) v / std::ldexp (1.0, bits - 1));
                    }
                }
            return channels;
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte that it does not
        // count.
        pos = body + size + (size & 1);
    }
    throw std::runtime_error ("no data chunk in " + file.string());
}
} // namespace testing_support
