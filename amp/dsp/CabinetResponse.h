#pragma once

// A cabinet impulse response, read and prepared in one place: the file's first channel with its
// silence trimmed, as the framework's convolution reads one, and the engine that runs it at a host's
// rate and block size (the runtime's zero-latency partitioned convolution, nam::Linear).

#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

namespace nam
{
class Linear;
}

/** A response as read and trimmed, at the rate of its file. Built on a loading thread; immutable
    afterwards, so engines for several rates may share it. */
struct CabinetResponse
{
    std::vector<float> taps;
    double sampleRate = 0.0; ///< 0 for a file that could not be read (its taps are a unit impulse)

    /** Reads the first channel of a response file and trims silence below -80 dB from both ends,
        as the framework's convolution does; an unreadable file gives a unit impulse, an all-silent
        one a single zero. */
    static CabinetResponse read (const juce::File& file);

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
