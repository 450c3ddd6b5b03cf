// The framework's FFT, which the cabinet's convolution runs on: every size the framework may ask
// for, both directions, real and complex, against a double-precision reference; no allocation in
// any transform (the audio thread runs them); and a long response through the framework's
// convolution against direct convolution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "support/AllocationCounter.h"
#include "support/ModelFixtures.h"
#include "support/ReferenceFft.h"

namespace
{
std::vector<std::complex<double>> referenceSpectrum (const std::vector<float>& re, const std::vector<float>& im,
                                                     bool inverse)
{
    std::vector<std::complex<double>> a (re.size());
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = { re[i], im.empty() ? 0.0 : im[i] };
    testing_support::referenceFft (a, inverse); // scaled by 1 / n when inverse, as the framework's
    return a;
}

TEST (FrameworkFft, EverySizeMatchesTheReferenceBothWays)
{
    for (int order = 0; order <= 12; ++order)
    {
        SCOPED_TRACE ("order " + std::to_string (order));
        const int n = 1 << order;
        juce::dsp::FFT fft (order);
        const double tolerance = 2e-6 * (order + 1) * std::sqrt ((double) n);

        // Real input: all n bins, the negative frequencies filled in as conjugates.
        const auto signal = testing_support::randomWeights ((size_t) n, (uint32_t) order);
        std::vector<float> data (2 * (size_t) n, 0.0f);
        std::copy (signal.begin(), signal.end(), data.begin());
        fft.performRealOnlyForwardTransform (data.data());
        const auto expected = referenceSpectrum (signal, {}, false);
        if (n > 1) // a single sample is left as it is
            for (int k = 0; k < n; ++k)
            {
                EXPECT_NEAR (data[2 * (size_t) k], expected[(size_t) k].real(), tolerance) << "bin " << k;
                EXPECT_NEAR (data[2 * (size_t) k + 1], expected[(size_t) k].imag(), tolerance) << "bin " << k;
            }

        // ...and back.
        fft.performRealOnlyInverseTransform (data.data());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR (data[(size_t) i], signal[(size_t) i], tolerance) << "sample " << i;

        // Complex input, forward and inverse (scaled by 1 / n).
        const auto re = testing_support::randomWeights ((size_t) n, 100u + (uint32_t) order), im = testing_support::randomWeights ((size_t) n, 200u + (uint32_t) order);
        std::vector<juce::dsp::Complex<float>> in ((size_t) n), out ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = { re[(size_t) i], im[(size_t) i] };
        for (const bool inverse : { false, true })
        {
            fft.perform (in.data(), out.data(), inverse);
            const auto reference = referenceSpectrum (re, im, inverse);
            const double scaledTolerance = inverse ? tolerance / n : tolerance;
            for (int k = 0; k < n; ++k)
            {
                EXPECT_NEAR (out[(size_t) k].real(), reference[(size_t) k].real(), scaledTolerance) << "bin " << k;
                EXPECT_NEAR (out[(size_t) k].imag(), reference[(size_t) k].imag(), scaledTolerance) << "bin " << k;
            }
        }
    }
}

TEST (FrameworkFft, TransformsNeverAllocate)
{
    // The cabinet's convolution runs the framework's transforms on the audio thread, every block.
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    for (int order = 4; order <= 14; ++order)
    {
        const int n = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> data (2 * (size_t) n, 0.25f);
        std::vector<juce::dsp::Complex<float>> in ((size_t) n), out ((size_t) n);
        fft.performRealOnlyForwardTransform (data.data(), true); // anything lazily made, made now
        testing_support::AllocationCounter counter;
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        fft.perform (in.data(), out.data(), false);
        fft.perform (in.data(), out.data(), true);
        EXPECT_EQ (counter.allocations() + counter.frees(), 0u) << "order " << order;
    }
}

TEST (FrameworkFft, LongResponseThroughTheConvolutionEqualsDirectConvolution)
{
    // Many partitions, blocks of every size up to the prepared one.
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 128;
    const auto response = testing_support::randomWeights (3001, 11);
    const auto input = testing_support::randomWeights (9000, 12);

    juce::dsp::Convolution convolution;
    juce::AudioBuffer<float> ir (1, (int) response.size());
    std::copy (response.begin(), response.end(), ir.getWritePointer (0));
    convolution.loadImpulseResponse (std::move (ir), rate, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    convolution.prepare ({ rate, (juce::uint32) maxBlock, 1 }); // installs the queued response

    std::vector<float> output (input.size());
    std::mt19937 random (13);
    std::uniform_int_distribution<int> blockSizes (1, maxBlock);
    for (size_t done = 0; done < input.size();)
    {
        const auto n = std::min ((size_t) blockSizes (random), input.size() - done);
        std::copy_n (input.begin() + (long) done, n, output.begin() + (long) done);
        float* channel = output.data() + done;
        juce::dsp::AudioBlock<float> block (&channel, 1, n);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        done += n;
    }

    double worst = 0.0;
    for (size_t t = 0; t < input.size(); ++t)
    {
        double expected = 0.0;
        for (size_t k = 0; k < response.size() && k <= t; ++k)
            expected += (double) response[k] * input[t - k];
        worst = std::max (worst, std::abs (expected - output[t]));
    }
    EXPECT_LT (worst, 2e-4);
}
} // namespace
