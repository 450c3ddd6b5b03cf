/*
 * Reads a whole WAV file into one channel-major float vector. Both public loaders go through one
 * reader, and a flag picks the error prefix and whether more than two channels are accepted. The
 * layout is checked first, then all frames are decoded straight into their final places; a failure
 * leaves by an exception before either output is written.
 */
#include "wav_ir.h"

#include <climits>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "io/WavFile.h"

namespace nam::detail
{
namespace
{
std::vector<float> readWhole (const std::filesystem::path& path, bool impulseResponse, double& sampleRateOut, int& channelsOut)
{
    const std::string prefix = std::string (impulseResponse ? "Could not load WAV impulse response [" : "Could not load WAV file [")
                               + path.string() + "]: ";
    const auto fail = [&prefix] (const std::string& reason) { throw std::runtime_error (prefix + reason); };

    // Every size the file declares is checked against the file itself, so no limit of bytes is
    // needed beyond the file's own.
    const auto file = InputFile::open (path, std::numeric_limits<std::uint64_t>::max());
    wavfile::Layout layout;
    const auto channels = impulseResponse ? wavfile::Channels::monoOrStereo : wavfile::Channels::any;
    if (const auto reason = wavfile::readLayout (file, layout, {}, channels); ! reason.empty())
        fail (reason);
    // Keeps the frame count within int: 2147483647 frames pass this test, 2147483648 do not. The
    // conversion to std::size_t below relies on it.
    if (layout.frames > (std::uint64_t) INT_MAX)
        fail (impulseResponse ? "impulse response is too long" : "file is too long");

    const auto frames = (std::size_t) layout.frames;
    std::vector<float> samples ((std::size_t) layout.channels * frames);
    std::vector<float*> destinations ((std::size_t) layout.channels);
    // Each channel gets its own stretch of the one buffer: with 2 channels of 1000 frames, channel
    // 1 starts at sample 1000.
    for (std::size_t c = 0; c < destinations.size(); ++c)
        destinations[c] = samples.data() + c * frames;
    if (const auto reason = wavfile::readFrames (file, layout, 0, frames, destinations.data(), wavfile::NonFinite::fails);
        ! reason.empty())
        fail (reason);

    sampleRateOut = (double) layout.sampleRate;
    channelsOut = layout.channels;
    return samples;
}
} // namespace

std::vector<float> load_wav_ir (const std::filesystem::path& path, double& sample_rate, int& channels)
{
    return readWhole (path, true, sample_rate, channels);
}

std::vector<float> load_wav_audio (const std::filesystem::path& path, double& sample_rate, int& channels)
{
    return readWhole (path, false, sample_rate, channels);
}
} // namespace nam::detail
