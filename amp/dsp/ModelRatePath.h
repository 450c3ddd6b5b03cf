#pragma once

// The capture stage's rate path: captures always run at 48 kHz. At any other host rate a chunk is
// converted up to 48 kHz, run through the captures, converted back, and played out of a FIFO primed
// with silence. The priming length is the latency reported to the host.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "amp/dsp/ModelRate.h"
#include "amp/dsp/SincResampler.h"

class ModelRatePath
{
public:
    ModelRatePath() = default;
    // Copying would duplicate the buffers by accident; moving is fine.
    ModelRatePath (const ModelRatePath&) = delete;
    ModelRatePath& operator= (const ModelRatePath&) = delete;
    ModelRatePath (ModelRatePath&&) = default;
    ModelRatePath& operator= (ModelRatePath&&) = default;

    /** Host samples the path delays its output by at this host rate (0 at 48 kHz): the look-ahead
        of both converters plus a margin of 4 samples. */
    static int latencyFor (double hostRate) noexcept;

    /** True when the host rate differs from the model rate by 0.5 Hz or more. */
    static bool needsResampling (double hostRate) noexcept { return std::abs (hostRate - modelRate) >= 0.5; }

    /** Sizes everything for chunks of up to `maxBlock` host samples and returns the latency.
        Allocates; never call it on the audio thread. */
    int prepare (double hostRate, int maxBlock);

    /** Runs `runModels (float* samples, int count)` over a chunk of `m` host samples in `mono`,
        at the model rate, and replaces the chunk with the result. At 48 kHz the captures run on the
        chunk directly. No allocation for chunks of up to `maxBlock` samples; longer ones are split. */
    template <typename RunModels>
    void process (float* mono, int m, RunModels&& runModels) noexcept
    {
        if (! resampling)
        {
            runModels (mono, m);
            return;
        }

        for (int start = 0; start < m; start += maxBlock)
            processChunk (mono + start, std::min (maxBlock, m - start), runModels);
    }

    /** Forgets the signal: converters cleared, the FIFO primed with silence again. No allocation;
        audio stopped, or the audio thread between chunks. */
    void reset() noexcept;

    bool isResampling() const noexcept { return resampling; }
    /** Largest number of model-rate samples one chunk produces. */
    int getModelBlock() const noexcept { return modelBlock; }
    int getLatency() const noexcept { return latency; }
    int getMaxBlock() const noexcept { return maxBlock; }
    std::size_t getDownBufferSize() const noexcept { return downBuffer.size(); }
    /** Samples waiting in the FIFO. */
    std::size_t getFifoLevel() const noexcept { return latencyFifo.size(); }

private:
    template <typename RunModels>
    void processChunk (float* mono, int m, RunModels& runModels) noexcept
    {
        const int k = upsampler.process (mono, m, modelBuffer.data());
        runModels (modelBuffer.data(), k);
        const int j = downsampler.process (modelBuffer.data(), k, downBuffer.data());
        pushToFifo (j);
        popFromFifo (mono, m);
    }

    void pushToFifo (int count) noexcept;
    void popFromFifo (float* dest, int m) noexcept;

    bool resampling = false;
    SincResampler upsampler;
    SincResampler downsampler;
    std::vector<float> modelBuffer;
    std::vector<float> downBuffer;
    std::vector<float> latencyFifo;
    int maxBlock = 0;
    int modelBlock = 0;
    int latency = 0;
};
