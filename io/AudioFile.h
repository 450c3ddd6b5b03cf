#pragma once

// The one door every audio file from outside comes in through: cabinets (whichever way they arrive),
// the guitar's recordings, kestrune-render's input and its look at an existing output. It opens the
// file through InputFile (a regular file within a size limit, never blocking), tells the format from
// the bytes, not the name, and reads WAV with the project's strict reader (io/WavFile) and AIFF,
// FLAC and Ogg Vorbis with libsndfile, a hardened library that is fuzzed continuously. The
// framework's own readers never see a file from outside.
//
// Guarded means: no hang and no crash; memory bounded by what the file really holds (and by what the
// caller asks for); a refusal saying what is wrong; the same answer for the same bytes, whichever
// path they came by. Plain C++ on POSIX.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/InputFile.h"

/** The formats the door reads. */
enum class AudioFormat
{
    wav,
    aiff,
    flac,
    oggVorbis
};

/** The formats a use of the door accepts (all by default). */
struct AcceptedAudioFormats
{
    bool wav = true, aiff = true, flac = true, oggVorbis = true;

    bool contains (AudioFormat format) const noexcept;
    /** "WAV, AIFF or FLAC". */
    std::string names() const;
};

class AudioFile
{
public:
    using Format = AudioFormat;
    /** A file of a format not accepted is refused from its first bytes, before any reader parses it. */
    using Accepted = AcceptedAudioFormats;

    /** Asked between steps of a long read; true ends it (may be empty). */
    using StopCheck = std::function<bool()>;

    /** Opens `path` (at most `maxBytes` bytes) and reads its header. Check `isOpen()`. */
    static AudioFile open (const std::filesystem::path& path, std::uint64_t maxBytes, Accepted accepted = {},
                           const StopCheck& shouldStop = {});

    AudioFile (AudioFile&&) noexcept;
    AudioFile& operator= (AudioFile&&) noexcept;
    ~AudioFile();

    bool isOpen() const noexcept { return problemText.empty(); }
    /** Why the file was refused, as the end of a sentence naming it ("it is a folder", "not a WAV,
        AIFF, FLAC or Ogg Vorbis file", "chunk exceeds RIFF bounds", ...), or why the last read
        failed. Empty when open and read well. */
    const std::string& problem() const noexcept { return problemText; }
    /** True when the bytes begin as a format this door reads, even when the file was then refused
        (a damaged recording is still a recording). */
    bool isRecognised() const noexcept { return recognised; }
    /** True when `shouldStop` ended the opening or the last read. */
    bool wasStopped() const noexcept { return stopped; }

    Format format() const noexcept { return kind; }
    /** Frames the file says it holds (WAV: checked against its size; the compressed formats may
        end sooner, and read zeros past their real end). */
    std::uint64_t frames() const noexcept { return length; }
    double sampleRate() const noexcept { return rate; }
    int channels() const noexcept { return channelCount; }

    /** Reads `count` frames from frame `first` into one destination per channel (`destinations[c]`
        may be null to skip channel c). Frames beyond `frames()`, or beyond the real end of a
        compressed file, read as zeros. Non-finite samples read as zeros. False on a read error
        (see `problem()`) or when stopped. */
    [[nodiscard]] bool read (std::uint64_t first, std::size_t count, float* const* destinations, const StopCheck& shouldStop = {});

    /** The first channel's first min(frames(), maxFrames) frames, as far as the file really holds
        them: memory grows with what is read, not with what the file declares. False as `read`. */
    [[nodiscard]] bool readFirstChannel (std::size_t maxFrames, std::vector<float>& samples, const StopCheck& shouldStop = {});

    /** "WAV", "AIFF", "FLAC", "Ogg Vorbis". */
    static const char* formatName (Format format) noexcept;
    /** The file name endings of a format, lower case with the dot: ".wav"; ".aif", ".aiff"; ... */
    static std::vector<const char*> extensionsOf (Format format);

private:
    AudioFile();

    struct Compressed;
    /** Up to `count` frames of a compressed file from `first`; returns how many it really held, or
        -1 when stopped. */
    std::int64_t readCompressed (std::uint64_t first, std::size_t count, float* const* destinations, const StopCheck& shouldStop);

    std::unique_ptr<InputFile> file;
    std::unique_ptr<Compressed> compressed; ///< libsndfile's handle for AIFF, FLAC and Ogg Vorbis
    std::string problemText;
    bool stopped = false;
    bool recognised = false;
    Format kind = Format::wav;
    std::uint64_t length = 0;
    double rate = 0.0;
    int channelCount = 0;
    struct WavState;
    std::unique_ptr<WavState> wav;
};
