#include "guitar/SampleBankLoader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

namespace guitar
{
juce::File SampleBankLoader::fileFor (const juce::File& folder, int stringNumber, int fret)
{
    return folder.getChildFile (juce::String (stringNumber) + "-" + juce::String (fret) + ".wav");
}

SampleBankLoader::Result SampleBankLoader::load (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    // WAV, AIFF, FLAC, Ogg Vorbis and the system's codecs, in that order: a file goes to the
    // first format that takes its name and gives a reader.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto bank = std::make_unique<SampleBank>();
    std::vector<float> peaks;
    peaks.reserve (numStrings * numFrets);
    juce::AudioBuffer<float> buffer;

    for (int stringIndex = 0; stringIndex < numStrings; ++stringIndex)
    {
        for (int fret = 0; fret < numFrets; ++fret)
        {
            if (shouldStop && shouldStop())
                return { Outcome::cancelled, nullptr };

            const auto file = fileFor (folder, stringIndex + 1, fret);
            if (! file.existsAsFile())
                continue;

            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            if (reader == nullptr || reader->lengthInSamples < minRecordingFrames || reader->numChannels < 1)
                continue;

            const auto n = (int) std::min<juce::int64> (reader->lengthInSamples, maxFrames);
            buffer.setSize (1, n, false, false, true);
            if (! reader->read (&buffer, 0, n, 0, true, false))
                continue;

            auto* data = buffer.getWritePointer (0);
            float peak = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                // A float file may hold anything; what is not a finite number plays as silence.
                if (! std::isfinite (data[i]))
                    data[i] = 0.0f;
                peak = std::max (peak, std::abs (data[i]));
            }
            if (peak < silencePeak)
                continue;

            const auto threshold = onsetShareOfPeak * peak;
            int onset = 0;
            while (onset < n && std::abs (data[onset]) < threshold)
                ++onset;
            const int start = std::max (onset, preRollFrames) - preRollFrames;

            bank->samples[(size_t) stringIndex][(size_t) fret].assign (data + start, data + n);
            peaks.push_back (peak);
            ++bank->count;
        }
    }

    if (bank->count == 0)
        return { Outcome::noSamples, nullptr };

    // The upper median for an even count.
    std::sort (peaks.begin(), peaks.end());
    bank->gain = 0.5f / peaks[(size_t) bank->count / 2];
    return { Outcome::loaded, std::move (bank) };
}
} // namespace guitar
