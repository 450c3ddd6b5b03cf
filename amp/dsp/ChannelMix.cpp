/*
 * Sums input channels to mono, spreads a stereo pair over the outputs and raises a shared peak,
 * each call working only on the span it is given.
 */
#include "amp/dsp/ChannelMix.h"

namespace channelmix
{
void mixToMono (const juce::AudioBuffer<float>& buffer, int numIn, int start, int m, float* mono) noexcept
{
    juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0, start), m);

    if (numIn >= 2)
    {
        for (int ch = 1; ch < numIn; ++ch)
            juce::FloatVectorOperations::add (mono, buffer.getReadPointer (ch, start), m);

        // Two channels both at 0.5 sum to 1.0 and come back to 0.5 here.
        juce::FloatVectorOperations::multiply (mono, 1.0f / (float) numIn, m);
    }
}

void writeStereo (const float* left, const float* right, juce::AudioBuffer<float>& buffer, int numOut, int start,
                  int m) noexcept
{
    if (numOut == 1)
    {
        float* out = buffer.getWritePointer (0, start);
        for (int i = 0; i < m; ++i)
            out[i] = (left[i] + right[i]) * 0.5f;
        return;
    }

    // From here `numOut` must be at least 2, as channel 1 is written without a check.
    juce::FloatVectorOperations::copy (buffer.getWritePointer (0, start), left, m);
    juce::FloatVectorOperations::copy (buffer.getWritePointer (1, start), right, m);
    for (int ch = 2; ch < numOut; ++ch)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (ch, start), m);
}

void holdPeak (std::atomic<float>& peak, const float* samples, int numSamples) noexcept
{
    float chunkPeak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        chunkPeak = std::max (chunkPeak, std::abs (samples[i]));

    float present = peak.load();
    // A failed exchange reloads `present`, so the loop retries only while the stored peak is still
    // the smaller.
    while (chunkPeak > present && ! peak.compare_exchange_weak (present, chunkPeak))
    {
    }
}
} // namespace channelmix
