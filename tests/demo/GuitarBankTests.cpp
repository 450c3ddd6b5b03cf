// The stand-in guitar sample bank: the plucked-string model sounds the exact note, rings longer on
// low strings, and its pickup positions differ as the physics says (brightness order, the comb
// notch of two pickups in parallel); the files are the same every time; and the generator's
// command writes the whole bank in the loader's layout and its check catches a broken bank.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/wav_ir.h"
#include "support/Command.h"
#include "support/ModelFixtures.h"

#include "tools/kestrune-demo/GuitarBank.h"
#include "tools/kestrune-demo/GuitarString.h"
#include "tools/kestrune-demo/ToneMeasure.h"
#include "tools/common/WavWriter.h"

namespace
{
using namespace demo;

constexpr double rate = 48000.0;

const std::vector<float>& pickupOf (const std::array<std::vector<float>, pickupCount>& note, Pickup pickup)
{
    return note[(size_t) pickup];
}

double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

double rmsDb (const std::vector<float>& x, Segment segment)
{
    const auto from = (size_t) (segment.fromSeconds * rate);
    const auto to = std::min (x.size(), from + (size_t) (segment.seconds * rate));
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
}

struct Fretted
{
    int string, fret;
};

TEST (GuitarString, MeasureLocatesAMistunedToneToAHundredthOfACent)
{
    // The pitch check is only as good as its measurement: a decaying tone 3 cents sharp of A2.
    const double expected = 110.0, actual = expected * std::pow (2.0, 3.0 / 1200.0);
    std::vector<float> tone ((size_t) rate);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) (0.3 * std::exp (-1.5 * (double) i / rate) * std::sin (2.0 * std::numbers::pi * actual * (double) i / rate));

    EXPECT_NEAR (cents (measureFrequency (tone, rate, expected, { 0.05, 0.6 }), expected), 3.0, 0.01);
}

TEST (GuitarString, EveryPickupSoundsTheExactNote)
{
    // Across the neck: both outer strings, the plain G, open and up to the top fret.
    const Fretted notes[] = { { 5, 0 }, { 5, 7 }, { 4, 3 }, { 3, 10 }, { 2, 0 }, { 2, 14 }, { 1, 5 }, { 0, 0 }, { 0, 12 }, { 0, 22 } };
    for (const auto [s, f] : notes)
    {
        const double expected = 440.0 * std::pow (2.0, (openStringNotes[(size_t) s] + f - 69) / 12.0);
        EXPECT_DOUBLE_EQ (GuitarString (s, f).fundamental(), expected);
        const auto note = guitarNote (s, f);
        for (auto pickup : allPickups)
            EXPECT_NEAR (cents (measureFrequency (pickupOf (note, pickup), rate, expected, { 0.05, 0.6 }), expected), 0.0, 1.0)
                << "string " << s + 1 << " fret " << f << ' ' << guitar::pickups[(size_t) pickup].folder;
    }
}

TEST (GuitarString, NotesStartFromSilenceWithoutAStep)
{
    // A few milliseconds of silence, then the wave from the pick reaches the pickup: the first
    // samples of the note are tiny next to its peak (a step there would click at every note).
    for (const auto [s, f] : { Fretted { 5, 0 }, Fretted { 2, 9 }, Fretted { 0, 0 }, Fretted { 0, 22 } })
    {
        const auto note = guitarNote (s, f);
        for (auto pickup : allPickups)
        {
            const auto& x = pickupOf (note, pickup);
            const float peak = *std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
            const auto firstSound = (size_t) (std::find_if (x.begin(), x.end(), [] (float v) { return v != 0.0f; }) - x.begin());
            EXPECT_GE (firstSound, 240u) << "string " << s + 1 << " fret " << f << ' ' << guitar::pickups[(size_t) pickup].folder;
            ASSERT_LT (firstSound + 2, x.size());
            for (size_t i = firstSound; i < firstSound + 2; ++i)
                EXPECT_LT (std::abs (x[i]), 0.01f * std::abs (peak)) << "string " << s + 1 << " fret " << f << ' '
                                                                     << guitar::pickups[(size_t) pickup].folder << " sample " << i;
        }
    }
}

TEST (GuitarString, StiffnessSharpensTheUpperPartials)
{
    const GuitarString lowE (5, 0);
    const double f = lowE.fundamental();
    EXPECT_GT (lowE.partialFrequency (10), 10.0 * f);
    // a little: well under a quarter tone at the tenth partial
    EXPECT_LT (cents (lowE.partialFrequency (10), 10.0 * f), 30.0);
}

TEST (GuitarString, LowStringsRingLonger)
{
    // How far each note falls between its first moments and one second later, on the neck pickup;
    // each pair lists a lower note before a higher one.
    const auto fall = [] (int s, int f) {
        const auto note = guitarNote (s, f);
        const auto& x = pickupOf (note, Pickup::neck);
        return rmsDb (x, { 0.05, 0.3 }) - rmsDb (x, { 1.05, 0.3 });
    };
    const std::pair<Fretted, Fretted> pairs[] = { { { 5, 0 }, { 0, 0 } }, { { 4, 0 }, { 1, 0 } }, { { 5, 0 }, { 5, 12 } }, { { 3, 2 }, { 0, 15 } } };
    for (const auto& [low, high] : pairs)
    {
        const double lowFall = fall (low.string, low.fret), highFall = fall (high.string, high.fret);
        EXPECT_GT (lowFall, 0.5);
        EXPECT_LT (lowFall + 2.0, highFall) << "string " << low.string + 1 << " fret " << low.fret << " against string "
                                            << high.string + 1 << " fret " << high.fret;
    }
}

TEST (GuitarString, NeckIsDarkerThanMiddleAndMiddleThanBridge)
{
    for (int s = 0; s < guitarStringCount; ++s)
        for (int f : { 0, 5, 12 })
        {
            const auto note = guitarNote (s, f);
            const auto centroid = [&] (Pickup p) { return spectralCentroid (pickupOf (note, p), rate, { 0.0, 1.0 }); };
            EXPECT_LT (centroid (Pickup::neck), centroid (Pickup::middle)) << "string " << s + 1 << " fret " << f;
            EXPECT_LT (centroid (Pickup::middle) * 1.2, centroid (Pickup::bridge)) << "string " << s + 1 << " fret " << f;
        }

    // The bank check holds every note to that order except where the neck pickup comes near the
    // fret: only the top frets are excused.
    for (int s = 0; s < guitarStringCount; ++s)
        for (int f = 0; f <= 18; ++f)
            EXPECT_TRUE (neckDarkerThanBridge (s, f)) << "string " << s + 1 << " fret " << f;
}

TEST (GuitarString, TwoPickupsInParallelNotchWhereTheirModeShapesCancel)
{
    // Summed pickups cancel the harmonic whose wave fits once (in half wavelengths) between them:
    // n = 1 / (distance apart as a fraction of the string). Low harmonics are not touched.
    struct Pair
    {
        Pickup combined, a, b;
    };
    const Pair pairs[] = { { Pickup::middleNeck, Pickup::neck, Pickup::middle },
                           { Pickup::bridgeMiddle, Pickup::middle, Pickup::bridge } };
    const Fretted notes[] = { { 5, 0 }, { 4, 2 } };

    for (const auto [s, f] : notes)
    {
        const GuitarString string (s, f);
        const auto note = guitarNote (s, f);
        for (const auto& pair : pairs)
        {
            const int notch = (int) std::lround (1.0 / std::abs (string.relativePosition (pair.a) - string.relativePosition (pair.b)));
            const auto level = [&] (Pickup p, int n) { return toneLevelDb (pickupOf (note, p), rate, string.partialFrequency (n), { 0.05, 0.5 }); };
            const auto singles = [&] (int n) { return 0.5 * (level (pair.a, n) + level (pair.b, n)); };

            EXPECT_LT (level (pair.combined, notch), singles (notch) - 12.0)
                << guitar::pickups[(size_t) pair.combined].folder << " string " << s + 1 << " fret " << f << " harmonic " << notch;
            EXPECT_NEAR (level (pair.combined, 2), singles (2), 6.0) << guitar::pickups[(size_t) pair.combined].folder;
        }
    }
}

TEST (GuitarBank, NotesComeOutTheSameEveryTimeAndDifferBetweenNotes)
{
    testing_support::TempFolder folder;
    for (const auto [s, f] : { Fretted { 5, 1 }, Fretted { 0, 20 } })
    {
        wav::writeMono (folder / "first.wav", pickupOf (guitarNote (s, f), Pickup::bridge), 48000, wav::SampleFormat::int24);
        wav::writeMono (folder / "second.wav", pickupOf (guitarNote (s, f), Pickup::bridge), 48000, wav::SampleFormat::int24);
        EXPECT_EQ (testing_support::readBytes (folder / "first.wav"), testing_support::readBytes (folder / "second.wav"));
    }
    EXPECT_NE (pickupOf (guitarNote (2, 3), Pickup::neck), pickupOf (guitarNote (2, 4), Pickup::neck));
}

TEST (WavFile, OddSizedDataGetsItsPadByteAndReadsBack)
{
    testing_support::TempFolder folder;
    const std::vector<float> samples { 0.25f, -0.5f, 0.125f };
    wav::writeMono (folder / "odd.wav", samples, 48000, wav::SampleFormat::int24);
    EXPECT_EQ (testing_support::readBytes (folder / "odd.wav").size(), 44u + 9u + 1u);

    double fileRate = 0.0;
    int channels = 0;
    EXPECT_EQ (nam::detail::load_wav_audio (folder / "odd.wav", fileRate, channels), samples);
    EXPECT_EQ (channels, 1);
    EXPECT_EQ (fileRate, 48000.0);
}

TEST (GuitarBank, CommandWritesTheWholeBankAndTheCheckCatchesABrokenOne)
{
    testing_support::TempFolder folder;
    const auto root = folder.path();
    const auto made = testing_support::runCommand (testing_support::shellQuoted (KESTRUNE_DEMO) + " guitar "
                                                   + testing_support::shellQuoted (root.string()));
    ASSERT_EQ (made.exitCode, 0) << made.output;
    EXPECT_NE (made.output.find ("Guitar bank OK"), std::string::npos) << made.output;

    // The loader's layout, by literal names: 5 pickup folders of 6 strings x 23 frets, nothing else.
    const auto bank = root / "guitar" / "egfxset";
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (bank))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ (files, 690u);
    for (const char* name : { "Neck/1-0.wav", "Middle-Neck/6-22.wav", "Middle/3-12.wav", "Bridge-Middle/4-7.wav", "Bridge/6-0.wav" })
        EXPECT_TRUE (std::filesystem::is_regular_file (bank / name)) << name;

    // Long enough to sustain: low notes at least 3 s, every note at least 1.5 s, 48 kHz mono.
    for (const auto& [name, seconds] : { std::pair { "Neck/6-0.wav", 3.0 }, { "Bridge/5-5.wav", 3.0 }, { "Middle/1-22.wav", 1.5 } })
    {
        double fileRate = 0.0;
        int channels = 0;
        const auto samples = nam::detail::load_wav_audio (bank / name, fileRate, channels);
        EXPECT_EQ (fileRate, 48000.0) << name;
        EXPECT_EQ (channels, 1) << name;
        EXPECT_GE ((double) samples.size(), seconds * 48000.0) << name;
    }

    // A missing file and a file at the wrong pitch (the next fret's) must both be reported.
    std::filesystem::remove (bank / "Middle" / "2-7.wav");
    std::filesystem::copy_file (bank / "Neck" / "4-4.wav", bank / "Neck" / "4-3.wav",
                                std::filesystem::copy_options::overwrite_existing);
    const auto checked = testing_support::runCommand (testing_support::shellQuoted (KESTRUNE_DEMO) + " guitar-check "
                                                      + testing_support::shellQuoted (root.string()));
    EXPECT_EQ (checked.exitCode, 1) << checked.output;
    EXPECT_NE (checked.output.find ("Middle/2-7.wav"), std::string::npos) << checked.output;
    EXPECT_NE (checked.output.find ("Neck/4-3.wav: fundamental"), std::string::npos) << checked.output;
}
} // namespace
