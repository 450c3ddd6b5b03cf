#include "amp/dsp/CabinetResponse.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "nam/linear.h"

CabinetResponse CabinetResponse::read (const juce::File& file)
{
    CabinetResponse result;
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader != nullptr && reader->lengthInSamples > 0 && reader->lengthInSamples < (1 << 30))
        {
            juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
            reader->read (buffer.getArrayOfWritePointers(), 1, 0, buffer.getNumSamples());
            result.taps.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
            result.sampleRate = reader->sampleRate;
        }
    }
    if (result.taps.empty())
    {
        // As the framework: what cannot be read plays as a unit impulse.
        result.taps = { 1.0f };
        result.sampleRate = 0.0;
        return result;
    }

    // Silence below -80 dB off both ends; an all-silent response becomes one zero.
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    const auto audible = [threshold] (float v) { return std::abs (v) >= threshold; };
    const auto first = std::find_if (result.taps.begin(), result.taps.end(), audible);
    if (first == result.taps.end())
    {
        result.taps = { 0.0f };
        return result;
    }
    const auto last = std::find_if (result.taps.rbegin(), result.taps.rend(), audible).base();
    result.taps = std::vector<float> (first, last);
    return result;
}

std::vector<float> CabinetResponse::tapsAt (double hostRate) const
{
    // An unreadable file (rate 0) stays a unit impulse at any rate.
    const double from = sampleRate > 0.0 ? sampleRate : hostRate;
    std::vector<float> result;
    if (from == hostRate)
    {
        result = taps;
    }
    else
    {
        // The framework's own resampling of a response, step by step.
        const double factorReading = from / hostRate;
        juce::AudioBuffer<float> original (1, (int) taps.size());
        std::copy (taps.begin(), taps.end(), original.getWritePointer (0));
        juce::MemoryAudioSource memorySource (original, false);
        juce::ResamplingAudioSource resamplingSource (&memorySource, false, 1);
        const auto finalSize = juce::roundToInt (juce::jmax (1.0, (double) original.getNumSamples() / factorReading));
        resamplingSource.setResamplingRatio (factorReading);
        resamplingSource.prepareToPlay (finalSize, from);
        juce::AudioBuffer<float> resampled (1, finalSize);
        resamplingSource.getNextAudioBlock ({ &resampled, 0, resampled.getNumSamples() });
        result.assign (resampled.getReadPointer (0), resampled.getReadPointer (0) + finalSize);
    }

    // The framework's normalisation: summed in single precision, in order.
    const float sumSquares = std::accumulate (result.begin(), result.end(), 0.0f, [] (float sum, float v) { return sum + v * v; });
    const float factor = sumSquares < 1e-8f ? 1.0f : 0.125f / std::sqrt (sumSquares);
    juce::FloatVectorOperations::multiply (result.data(), factor, (int) result.size());
    return result;
}

//==============================================================================
CabinetEngine::CabinetEngine (std::shared_ptr<const CabinetResponse> r) : response (std::move (r)) {}

CabinetEngine::~CabinetEngine() = default;

void CabinetEngine::prepare (double hostRate, int maxBlock)
{
    if (linear != nullptr && hostRate == preparedRate && maxBlock == preparedBlock)
    {
        clear();
        return;
    }

    const auto taps = response->tapsAt (hostRate);
    // The rate is already the host's: the model must not resample again.
    auto built = std::make_unique<nam::Linear> (1, 1, (int) taps.size(), false, taps, -1.0);
    built->Reset (hostRate, maxBlock);
    built->prewarm();
    linear = std::move (built);
    preparedRate = hostRate;
    preparedBlock = maxBlock;
}

void CabinetEngine::clear() noexcept
{
    if (linear != nullptr)
        linear->prewarm();
}

void CabinetEngine::process (float* input, float* output, int n) noexcept
{
    if (linear == nullptr)
    {
        // Not prepared yet (the audio side never runs one, but a stray call must not crash).
        if (input != output)
            std::copy_n (input, n, output);
        return;
    }
    float* in[1] = { input };
    float* out[1] = { output };
    linear->process (in, out, n);
}
