/*
 * Loads a cabinet impulse response from an audio file and convolves audio with it. read checks and
 * trims the first channel, tapsAt converts those taps to a host rate and a fixed level, and
 * CabinetEngine::prepare builds from them the nam::Linear model that process runs block by block.
 * A failed read shows as a problem text and empty taps.
 */
#include "amp/dsp/CabinetResponse.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <juce_audio_formats/juce_audio_formats.h>

#include "nam/linear.h"
#include "plugin/Library.h"

CabinetResponse CabinetResponse::read (const juce::File& file, std::string& problem)
{
    CabinetResponse result;
    auto audio = AudioFile::open (file.getFullPathName().toStdString(), maxFileBytes, Library::cabinetFormats);
    if (! audio.isOpen())
    {
        problem = audio.problem();
        return result;
    }
    if (audio.frames() < minFrames)
    {
        problem = "shorter than " + std::to_string (minFrames) + " samples";
        return result;
    }
    if ((double) audio.frames() > maxSeconds * audio.sampleRate())
    {
        problem = "longer than " + std::to_string ((int) maxSeconds) + " seconds";
        return result;
    }
    if (! audio.readFirstChannel ((std::size_t) audio.frames(), result.taps))
    {
        problem = audio.problem();
        result.taps.clear();
        return result;
    }
    if (result.taps.empty())
    {
        problem = "missing, empty, or incomplete sample data";
        return result;
    }
    problem.clear();
    result.sampleRate = audio.sampleRate();

    // Silence below -80 dB off both ends; an all-silent response becomes one zero.
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    const auto audible = [threshold] (float v) { return std::abs (v) >= threshold; };
    const auto first = std::find_if (result.taps.begin(), result.taps.end(), audible);
    if (first == result.taps.end())
    {
        result.taps = { 0.0f };
        return result;
    }
    // base() of the reverse hit is one past the last audible sample. Taps of 0, 0.5, 0, -0.2, 0
    // become 0.5, 0, -0.2: quiet samples in between stay.
    const auto last = std::find_if (result.taps.rbegin(), result.taps.rend(), audible).base();
    // Built as a new vector because first and last point into result.taps itself.
    result.taps = std::vector<float> (first, last);
    return result;
}

std::vector<float> CabinetResponse::tapsAt (double hostRate) const
{
    const double from = sampleRate;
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
        // The false means the samples are not copied, so original must outlive both sources.
        juce::MemoryAudioSource memorySource (original, false);
        juce::ResamplingAudioSource resamplingSource (&memorySource, false, 1);
        // factorReading counts input samples per output sample: 1000 taps at 96 kHz give 500 at 48
        // kHz. At least one is kept.
        const auto finalSize = juce::roundToInt (juce::jmax (1.0, (double) original.getNumSamples() / factorReading));
        // Set before prepareToPlay, which sizes its working buffer from the ratio.
        resamplingSource.setResamplingRatio (factorReading);
        resamplingSource.prepareToPlay (finalSize, from);
        juce::AudioBuffer<float> resampled (1, finalSize);
        resamplingSource.getNextAudioBlock ({ &resampled, 0, resampled.getNumSamples() });
        result.assign (resampled.getReadPointer (0), resampled.getReadPointer (0) + finalSize);
    }

    // The framework's normalisation: summed in single precision, in order.
    const float sumSquares = std::accumulate (result.begin(), result.end(), 0.0f, [] (float sum, float v) { return sum + v * v; });
    // Brings the root of the summed squares to 0.125: taps 0.3 and 0.4 sum to 0.25, so the factor
    // is 0.25. Near silence keeps a factor of 1, which avoids dividing by zero.
    const float factor = sumSquares < 1e-8f ? 1.0f : 0.125f / std::sqrt (sumSquares);
    juce::FloatVectorOperations::multiply (result.data(), factor, (int) result.size());
    return result;
}

//==============================================================================
CabinetEngine::CabinetEngine (std::shared_ptr<const CabinetResponse> r) : response (std::move (r)) {}

CabinetEngine::~CabinetEngine() = default;

void CabinetEngine::prepare (double hostRate, int maxBlock)
{
    // With the same rate and block the taps would come out identical, so the model is kept and
    // only cleared.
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
    // Replaced only once the new model is complete: if a step above throws, the old model stays,
    // along with the rate and block it was built for.
    linear = std::move (built);
    preparedRate = hostRate;
    preparedBlock = maxBlock;
}

void CabinetEngine::clear() noexcept
{
    if (linear != nullptr)
        linear->prewarm();
}

// n must not exceed the maxBlock of the last prepare, the size the model was Reset for.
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
