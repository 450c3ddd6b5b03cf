// The sample loader's rules on small generated files: which files count, how they are trimmed, the
// bank gain, how a load is abandoned, and damaged or foreign files that once hung or exhausted the
// loader (tests/fuzz/failed/guitar_sample_file/).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "guitar/plugin/SampleBankLoader.h"
#include "support/ModelFixtures.h"

namespace
{
using guitar::SampleBankLoader;

/** A temporary pickup folder, deleted afterwards. */
struct PickupFolder
{
    PickupFolder() { folder.createDirectory(); }
    ~PickupFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("guitar-bank");
};

/** Writes a mono 48 kHz WAV: silence up to `onset`, then a decaying sine of peak `peak`. */
void writeNote (const juce::File& file, int frames, int onset, float peak, int bits = 24)
{
    juce::AudioBuffer<float> buffer (1, frames);
    buffer.clear();
    for (int i = onset; i < frames; ++i)
    {
        const auto t = (double) (i - onset);
        // Starts at the peak, so the onset is exactly at `onset`.
        buffer.setSample (0, i, peak * (float) (std::cos (2.0 * juce::MathConstants<double>::pi * 220.0 * t / 48000.0) * std::exp (-t / 48000.0)));
    }
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
}

const std::vector<float>& sampleAt (const guitar::SampleBank& bank, int stringNumber, int fret)
{
    return bank.samples[(size_t) stringNumber - 1][(size_t) fret];
}
} // namespace

TEST (SampleBankLoader, NamesFilesByStringAndFret)
{
    const juce::File folder ("/tmp/x");
    EXPECT_EQ (SampleBankLoader::fileFor (folder, 3, 12).getFileName(), "3-12.wav");
    EXPECT_EQ (SampleBankLoader::fileFor (folder, 1, 0).getFileName(), "1-0.wav");
}

TEST (SampleBankLoader, TrimsToPreRollBeforeTheOnsetAndCapsTheLength)
{
    PickupFolder temp;
    struct Case
    {
        int stringNumber, fret, frames, onset;
        size_t expectedLength;
    };
    const Case cases[] = {
        { 1, 0, 144000, 1000, 144000 - 952 }, // onset at 1000 keeps frames 952 onward
        { 1, 1, 144000, 20, 144000 }, // an onset inside the pre-roll keeps the whole file
        { 2, 5, 960000, 0, 576000 }, // 20 s: at most the first 12 s
        { 6, 22, 4800, 0, 4800 }, // exactly the shortest length accepted
    };
    for (const auto& c : cases)
        writeNote (SampleBankLoader::fileFor (temp.folder, c.stringNumber, c.fret), c.frames, c.onset, 0.5f);

    const auto result = SampleBankLoader::load (temp.folder, {});
    ASSERT_EQ (result.outcome, SampleBankLoader::Outcome::loaded);
    EXPECT_EQ (result.bank->count, 4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.stringNumber) + "-" + juce::String (c.fret));
        EXPECT_EQ (sampleAt (*result.bank, c.stringNumber, c.fret).size(), c.expectedLength);
    }
    // The kept pre-roll is silence, the onset follows it.
    const auto& trimmed = sampleAt (*result.bank, 1, 0);
    EXPECT_EQ (trimmed[47], 0.0f);
    EXPECT_NEAR (trimmed[48], 0.5f, 1e-3f);
}

TEST (SampleBankLoader, SkipsShortSilentAndUnreadableFiles)
{
    PickupFolder temp;
    writeNote (SampleBankLoader::fileFor (temp.folder, 1, 0), 4799, 0, 0.5f); // too short
    writeNote (SampleBankLoader::fileFor (temp.folder, 1, 1), 48000, 0, 0.000005f); // silent
    SampleBankLoader::fileFor (temp.folder, 1, 2).replaceWithText ("not audio"); // unreadable
    SampleBankLoader::fileFor (temp.folder, 1, 3).createDirectory(); // a folder
    writeNote (SampleBankLoader::fileFor (temp.folder, 2, 0), 48000, 0, 0.25f); // the one that counts

    const auto result = SampleBankLoader::load (temp.folder, {});
    ASSERT_EQ (result.outcome, SampleBankLoader::Outcome::loaded);
    EXPECT_EQ (result.bank->count, 1);
    for (int fret = 0; fret < 4; ++fret)
        EXPECT_TRUE (sampleAt (*result.bank, 1, fret).empty()) << fret;
    EXPECT_FALSE (sampleAt (*result.bank, 2, 0).empty());
}

TEST (SampleBankLoader, EmptyFolderHasNoSamples)
{
    PickupFolder temp;
    const auto result = SampleBankLoader::load (temp.folder, {});
    EXPECT_EQ (result.outcome, SampleBankLoader::Outcome::noSamples);
    EXPECT_EQ (result.bank, nullptr);
    EXPECT_EQ (SampleBankLoader::load (temp.folder.getChildFile ("missing"), {}).outcome,
               SampleBankLoader::Outcome::noSamples);
}

TEST (SampleBankLoader, GainUsesTheUpperMedianPeak)
{
    PickupFolder temp;
    // Four files with peaks 0.1, 0.2, 0.4, 0.8: the upper median is 0.4 (index 4 / 2).
    const float peaks[] = { 0.8f, 0.1f, 0.4f, 0.2f };
    for (int i = 0; i < 4; ++i)
        writeNote (SampleBankLoader::fileFor (temp.folder, 4, i), 9600, 0, peaks[i], 32);

    const auto result = SampleBankLoader::load (temp.folder, {});
    ASSERT_EQ (result.outcome, SampleBankLoader::Outcome::loaded);
    EXPECT_NEAR (result.bank->gain, 0.5f / 0.4f, 1e-4f);
}

TEST (SampleBankLoader, NonFiniteSamplesOfFloatFilesBecomeSilence)
{
    PickupFolder temp;
    const auto file = SampleBankLoader::fileFor (temp.folder, 1, 0);
    writeNote (file, 9600, 0, 0.5f, 32);
    {
        // Patch a NaN and an infinity into the float data chunk (the samples follow the header).
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        auto* data = static_cast<char*> (bytes.getData());
        int offset = -1;
        for (int i = 0; i + 8 < (int) bytes.getSize(); ++i)
            if (std::memcmp (data + i, "data", 4) == 0)
            {
                offset = i + 8;
                break;
            }
        ASSERT_GT (offset, 0);
        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
        std::memcpy (data + offset + 100 * 4, bad, sizeof (bad));
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    const auto result = SampleBankLoader::load (temp.folder, {});
    ASSERT_EQ (result.outcome, SampleBankLoader::Outcome::loaded);
    for (float x : sampleAt (*result.bank, 1, 0))
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_NEAR (result.bank->gain, 0.5f / 0.5f, 1e-3f);
}

TEST (SampleBankLoader, DamagedOrForeignFilesAreSkippedAndTheirNeighboursLoad)
{
    // Each declares sizes its few bytes do not hold: a data chunk of 2 GB for 1441 channels, and
    // "smpl", "cue ", "bext" and "inst" chunks of 2 to 4 GB.
    const auto hostile = juce::File (KESTRUNE_FAILED_INPUTS).getChildFile ("guitar_sample_file").findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (hostile.size(), 5);

    for (const auto& file : hostile)
    {
        SCOPED_TRACE (file.getFileName());
        PickupFolder temp;
        ASSERT_TRUE (file.copyFileTo (SampleBankLoader::fileFor (temp.folder, 1, 0)));
        writeNote (SampleBankLoader::fileFor (temp.folder, 1, 1), 9600, 0, 0.5f);

        const auto result = SampleBankLoader::load (temp.folder, {});
        ASSERT_EQ (result.outcome, SampleBankLoader::Outcome::loaded);
        EXPECT_EQ (result.bank->count, 1);
        EXPECT_TRUE (sampleAt (*result.bank, 1, 0).empty());
        EXPECT_EQ (sampleAt (*result.bank, 1, 1).size(), 9600u);
    }
}

TEST (SampleBankLoader, ReadsTheFirstChannelOfAnyLayout)
{
    // A first channel that differs from the others, in the sample formats a recording comes in.
    struct Case
    {
        int channels, bits;
        bool isFloat;
    };
    const Case cases[] = { { 1, 16, false }, { 2, 24, false }, { 3, 32, false }, { 6, 32, true } };
    constexpr int frames = 6000;

    PickupFolder temp;
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        std::vector<std::vector<float>> channels ((size_t) c.channels, std::vector<float> (frames, -0.25f));
        for (int n = 0; n < frames; ++n)
            channels[0][(size_t) n] = n % 2 == 0 ? 0.5f : -0.5f;
        const auto bytes = testing_support::wavBytes (channels, 48000, c.bits, c.isFloat);
        ASSERT_TRUE (SampleBankLoader::fileFor (temp.folder, 3, i).replaceWithData (bytes.data(), bytes.size()));
    }

    const auto result = SampleBankLoader::load (temp.folder, {});
    ASSERT_EQ (result.outcome, SampleBankLoader::Outcome::loaded);
    EXPECT_EQ (result.bank->count, (int) std::size (cases));
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        const auto& kept = sampleAt (*result.bank, 3, i);
        ASSERT_EQ (kept.size(), (size_t) frames);
        EXPECT_NEAR (kept[0], 0.5f, 1e-4f);
        EXPECT_NEAR (kept[1], -0.5f, 1e-4f);
    }
}

TEST (SampleBankLoader, StopsWithinALongFileWhenAsked)
{
    // 12 s of stereo 32-bit samples as the last file of the folder: once the loader has asked
    // before each of the 138 files, any further question comes from within that file.
    PickupFolder temp;
    const auto bytes = testing_support::wavBytes (std::vector<std::vector<float>> (2, std::vector<float> (576000, 0.25f)), 48000, 32, true);
    ASSERT_TRUE (SampleBankLoader::fileFor (temp.folder, 6, 22).replaceWithData (bytes.data(), bytes.size()));

    constexpr int files = guitar::numStrings * guitar::numFrets;
    int asked = 0;
    const auto result = SampleBankLoader::load (temp.folder, [&] { return ++asked > files; });
    EXPECT_EQ (result.outcome, SampleBankLoader::Outcome::cancelled);
    EXPECT_EQ (result.bank, nullptr);
}

TEST (SampleBankLoader, StopsBetweenFilesWhenAsked)
{
    PickupFolder temp;
    for (int fret = 0; fret < 3; ++fret)
        writeNote (SampleBankLoader::fileFor (temp.folder, 1, fret), 9600, 0, 0.5f);

    int asked = 0;
    const auto result = SampleBankLoader::load (temp.folder, [&] { return ++asked > 2; });
    EXPECT_EQ (result.outcome, SampleBankLoader::Outcome::cancelled);
    EXPECT_EQ (result.bank, nullptr);
    EXPECT_EQ (asked, 3);
}
