#include "ModelRatePath.h"

int ModelRatePath::latencyFor (double hostRate) noexcept
{
    if (! needsResampling (hostRate))
        return 0;

    return (int) std::ceil (32.0 * hostRate / modelRate) + 36;
}

int ModelRatePath::prepare (double hostRate, int newMaxBlock)
{
    maxBlock = std::max (1, newMaxBlock);
    resampling = needsResampling (hostRate);

    if (! resampling)
    {
        modelBlock = maxBlock;
        latency = 0;
        return latency;
    }

    upsampler.prepare (hostRate, modelRate, maxBlock);
    modelBlock = (int) ((double) maxBlock / upsampler.getRatio()) + 4;
    downsampler.prepare (modelRate, hostRate, modelBlock);

    modelBuffer.assign ((size_t) modelBlock, 0.0f);
    downBuffer.assign ((size_t) ((double) modelBlock / downsampler.getRatio()) + 4, 0.0f);

    latency = latencyFor (hostRate);
    latencyFifo.clear();
    latencyFifo.reserve (downBuffer.size() + 2 * (size_t) maxBlock + 256);
    latencyFifo.assign ((size_t) latency, 0.0f);
    return latency;
}

void ModelRatePath::reset() noexcept
{
    if (! resampling)
        return;

    upsampler.reset();
    downsampler.reset();
    // Within the reserved capacity: no allocation.
    latencyFifo.assign ((size_t) latency, 0.0f);
}

void ModelRatePath::pushToFifo (int count) noexcept
{
    // The reserve covers steady operation with room to spare; should it ever not, losing the newest
    // samples is a glitch, while growing the FIFO would allocate on the audio thread.
    const auto room = latencyFifo.capacity() - latencyFifo.size();
    const auto n = std::min ((size_t) std::max (0, count), room);
    latencyFifo.insert (latencyFifo.end(), downBuffer.data(), downBuffer.data() + n);
}

void ModelRatePath::popFromFifo (float* dest, int m) noexcept
{
    // An underrun starts the chunk with silence and ends it with what the FIFO had, so the output
    // stays in time once the FIFO has caught up.
    const auto take = std::min (latencyFifo.size(), (size_t) m);
    const auto pad = (size_t) m - take;
    std::fill (dest, dest + pad, 0.0f);
    std::copy_n (latencyFifo.data(), take, dest + pad);
    latencyFifo.erase (latencyFifo.begin(), latencyFifo.begin() + (std::ptrdiff_t) take);
}
