#pragma once

// The WAV files the tools write. Integer files are plain PCM; float files carry what the format
// asks of a non-PCM file: a format chunk with its extension size and a fact chunk with the frame
// count. Every reader then takes them without a warning.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/OutputFile.h"

namespace wav
{
enum class SampleFormat
{
    int24, ///< 24-bit PCM, samples clipped to [-1, 1)
    float32 ///< 32-bit IEEE float, samples as they are
};

/** The bytes of a whole file: one pointer per channel, `frames` samples each. Throws
    std::runtime_error when the audio does not fit in one WAV file (4 GB). */
[[nodiscard]] std::vector<uint8_t> encode (const std::vector<const float*>& channels, std::size_t frames,
                                           uint32_t sampleRate, SampleFormat format);

/** Writes the file (making its folder first) through the one writer (io/OutputFile). Throws
    std::runtime_error naming the file and why. */
void write (const std::filesystem::path& file, const std::vector<const float*>& channels, std::size_t frames,
            uint32_t sampleRate, SampleFormat format);

/** The most frames one WAV file holds for this channel count and sample format (its sizes are
    32-bit: 4 GiB of data at most). */
[[nodiscard]] uint64_t maxFrames (int channels, SampleFormat format);

/** The bytes `frames` frames take in the data chunk. */
[[nodiscard]] uint64_t dataBytes (int channels, uint64_t frames, SampleFormat format);

/** A file written block by block as the audio is made, in constant memory, through the one writer
    (io/OutputFile): beside its destination under a hidden name, it takes the destination's name
    only in finish(). Until then a file already there is untouched, and a writer destroyed
    unfinished (or a tool ended by a signal) removes its work. Throws std::runtime_error naming the
    file and why. */
class StreamWriter
{
public:
    StreamWriter (const std::filesystem::path& file, int channels, uint32_t sampleRate, SampleFormat format);
    ~StreamWriter();
    StreamWriter (const StreamWriter&) = delete;
    StreamWriter& operator= (const StreamWriter&) = delete;

    /** Appends `frames` frames, one pointer per channel. */
    void append (const float* const* channels, std::size_t frames);

    /** Writes the sizes into the header and gives the file its name. */
    void finish();

private:
    std::filesystem::path destination;
    std::unique_ptr<OutputFile> output;
    int channelCount;
    uint32_t rate;
    SampleFormat sampleFormat;
    uint64_t written = 0;
    std::vector<uint8_t> bytes;
};

/** One channel. */
void writeMono (const std::filesystem::path& file, const std::vector<float>& samples, uint32_t sampleRate,
                SampleFormat format);
} // namespace wav
