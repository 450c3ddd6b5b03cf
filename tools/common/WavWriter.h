#pragma once

// The one WAV writer: the files the tools write, and the ones the tests make as fixtures. Integer
// files are plain PCM; float files carry what the format asks of a non-PCM file: a format chunk with
// its extension size and a fact chunk with the frame count. Every reader then takes them without a
// warning. The tests also write float files with the plain 44-byte header many other writers make
// (Header::plain), since that is what a reader meets too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/OutputFile.h"

namespace wav
{
/** Integer samples are clipped to [-1, 1) and rounded to the nearest step; NaN becomes 0. */
enum class SampleFormat
{
    int16, ///< 16-bit PCM
    int24, ///< 24-bit PCM
    int32, ///< 32-bit PCM
    float32 ///< 32-bit IEEE float, samples as they are
};

/** How a float file's header is laid out; integer files are the same in both. */
enum class Header
{
    /** What the format asks of a non-PCM file: the format chunk's extension size and a fact chunk.
        Every file the tools write. */
    complete,
    /** The 16-byte format chunk alone, no fact chunk: the 44-byte header of a float file as many
        writers make it, which a reader must take too (the tests' fixtures). */
    plain
};

/** The bytes of a whole file: one pointer per channel, `frames` samples each; an odd data chunk
    gets its pad byte. Throws std::runtime_error when the audio does not fit in one WAV file (4 GB)
    or there is no channel. */
[[nodiscard]] std::vector<uint8_t> encode (const std::vector<const float*>& channels, std::size_t frames,
                                           uint32_t sampleRate, SampleFormat format, Header header = Header::complete);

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
