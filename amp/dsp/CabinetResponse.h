#pragma once

// A cabinet impulse response, read and prepared in one place: the file's first channel with its
// silence trimmed, as the framework's convolution reads one, and the engine that runs it at a host's
// rate and block size (the runtime's zero-latency partitioned convolution, nam::Linear).

#include <memory>
#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "io/AudioFile.h"

namespace nam
{
class Linear;
}

/** A response as read and trimmed, at the rate of its file. Built on a loading thread; immutable
    afterwards, so engines for several rates may share it. */
struct CabinetResponse
{
    /** What a response file may hold, checked whenever one is read: when it is loaded and again
        when its engine is built. */
    static constexpr std::uint64_t maxFileBytes = 64ull << 20;
    static constexpr std::uint64_t minFrames = 8;
    static constexpr double maxSeconds = 10.0;

    std::vector<float> taps;
    double sampleRate = 0.0;

    /** Reads the first channel of a response file through the audio-file door, within the limits
        above and of a format a cabinet may be (Library::cabinetFormats), and trims silence below -80 dB from both ends, as the framework's convolution does
        (an all-silent response becomes a single zero). A file refused leaves `problem` saying why
        (the end of a sentence naming the file) and gives no taps. Any thread but the audio thread. */
    static CabinetResponse read (const juce::File& file, std::string& problem);

    /** The taps the engine runs at `hostRate`: resampled by the framework's resampler when the
        rates differ, then normalised to the framework's energy (0.125 over the root of the summed
        squares). */
    std::vector<float> tapsAt (double hostRate) const;
};

/** One response made ready to run: built (allocating) off the audio thread, run on it. */
class CabinetEngine
{
public:
    explicit CabinetEngine (std::shared_ptr<const CabinetResponse> response);
    ~CabinetEngine();

    /** Makes the engine ready for blocks of up to `maxBlock` samples at `hostRate`, starting from
        silence: built anew for another rate or block size, else only cleared. Allocates. */
    void prepare (double hostRate, int maxBlock);

    /** Clears the processing state (no allocation). */
    void clear() noexcept;

    /** Prepared for some rate and block. */
    bool isPrepared() const noexcept { return linear != nullptr; }

    /** Convolves `n` (at most the prepared block) samples; `input` and `output` may be the same. */
    void process (float* input, float* output, int n) noexcept;

    const std::shared_ptr<const CabinetResponse>& getResponse() const noexcept { return response; }

private:
    std::shared_ptr<const CabinetResponse> response;
    std::unique_ptr<nam::Linear> linear;
    double preparedRate = 0.0;
    int preparedBlock = 0;
};
