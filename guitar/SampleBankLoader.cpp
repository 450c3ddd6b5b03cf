/*
 * Builds a SampleBank from the WAV files of one folder, trying each string and fret in turn. A
 * file that is absent, unreadable, too short or too quiet leaves its slot empty. The others are
 * trimmed to start shortly before their onset, and their peaks together set one gain for the whole
 * bank. A stop request drops the partly filled bank, and a bank without recordings is not returned
 * either.
 */
#include "guitar/SampleBankLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "nam/wav_ir.h"

namespace guitar
{
juce::File SampleBankLoader::fileFor (const juce::File& folder, int stringNumber, int fret)
{
    // Strings count from 1 in file names but frets from 0, so stringIndex 0 at fret 3 is
    // "1-3.wav".
    return folder.getChildFile (juce::String (stringNumber) + "-" + juce::String (fret) + ".wav");
}

SampleBankLoader::Result SampleBankLoader::load (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    auto bank = std::make_unique<SampleBank>();
    std::vector<float> peaks;
    peaks.reserve (numStrings * numFrets);

    for (int stringIndex = 0; stringIndex < numStrings; ++stringIndex)
    {
        for (int fret = 0; fret < numFrets; ++fret)
        {
            if (shouldStop && shouldStop())
                return { Outcome::cancelled, nullptr };

            const auto file = fileFor (folder, stringIndex + 1, fret);
            if (! file.existsAsFile())
                continue;

            // The strict reader checks every size the file declares against its real size before
            // it allocates or loops, and reads no more than the frames kept; a damaged or foreign
            // file is skipped like any unreadable one.
            nam::detail::WavExcerpt excerpt;
            try
            {
                excerpt = nam::detail::load_wav_excerpt (file.getFullPathName().toStdString(), (size_t) maxFrames, shouldStop);
            }
            catch (const std::exception&)
            {
                continue;
            }
            if (excerpt.cancelled)
                return { Outcome::cancelled, nullptr };
            // Tests the length of the whole file, since the samples kept are capped at maxFrames.
            if (excerpt.file_frames < (uint64_t) minRecordingFrames)
                continue;

            const auto& data = excerpt.samples;
            const int n = (int) data.size();
            float peak = 0.0f;
            for (const float x : data)
                peak = std::max (peak, std::abs (x));
            if (peak < silencePeak)
                continue;

            const auto threshold = onsetShareOfPeak * peak;
            int onset = 0;
            while (onset < n && std::abs (data[(size_t) onset]) < threshold)
                ++onset;
            // An onset earlier than the pre-roll gives 0 here, not a negative index.
            const int start = std::max (onset, preRollFrames) - preRollFrames;

            bank->samples[(size_t) stringIndex][(size_t) fret].assign (data.begin() + start, data.end());
            peaks.push_back (peak);
            ++bank->count;
        }
    }

    if (bank->count == 0)
        return { Outcome::noSamples, nullptr };

    // The upper median for an even count.
    std::sort (peaks.begin(), peaks.end());
    // Peaks 0.2, 0.4, 0.5 and 0.8 pick index 2, so the gain is 0.5 / 0.5 = 1. A median keeps one
    // very loud recording from turning the whole bank down.
    bank->gain = 0.5f / peaks[(size_t) bank->count / 2];
    return { Outcome::loaded, std::move (bank) };
}
} // namespace guitar
