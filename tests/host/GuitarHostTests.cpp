// Kestrune Guitar as a host loads it: the built VST3 and LV2 in kestrune-render, playing notes from
// the stand-in sample bank at their pitches, with pickups that sound as the bank intends, a state
// that travels between instances but not between the two plug-ins, and damaged sample files
// (tests/fuzz/failed/guitar_sample_file/) that neither hang the host nor silence the rest.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
using testing_support::runCommand;
using testing_support::shellQuoted;

/** The stand-in guitar bank, only read: the one ctest makes once for every case, or one made here
    when the executable runs without it. What a case writes goes into a folder of its own. */
class GuitarHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        scratch = new testing_support::TempFolder();
        library = KESTRUNE_GUITAR_BANK;
        if (std::filesystem::is_directory (library / "guitar"))
            return;
        library = scratch->path() / "library";
        const auto made = runCommand (shellQuoted (KESTRUNE_DEMO_TOOL) + " guitar " + shellQuoted (library.string()));
        ASSERT_EQ (made.exitCode, 0) << made.output;
    }

    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    static std::string environment() { return "KESTRUNE_LIBRARY=" + shellQuoted (library.string()); }

    static testing_support::RenderOutcome play (const std::string& plugin, const std::string& options)
    {
        static int count = 0;
        const auto output = scratch->path() / ("render-" + std::to_string (++count) + ".wav");
        return testing_support::renderWithHost (KESTRUNE_RENDER, plugin, {}, output, "--offline " + options,
                                                environment());
    }

    static std::vector<char> bytesOf (const std::filesystem::path& file)
    {
        std::ifstream in (file, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    static inline testing_support::TempFolder* scratch = nullptr;
    static inline std::filesystem::path library;
};

/** Power of `signal` at `hz` over [from, from + seconds) at 48 kHz (a single-bin DFT, windowed). */
double powerAt (const std::vector<float>& signal, double hz, double from, double seconds)
{
    const auto begin = (size_t) (from * 48000.0);
    const auto length = std::min ((size_t) (seconds * 48000.0), signal.size() - std::min (signal.size(), begin));
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) length);
        const double phase = 2.0 * M_PI * hz * (double) i / 48000.0;
        re += window * signal[begin + i] * std::cos (phase);
        im += window * signal[begin + i] * std::sin (phase);
    }
    return re * re + im * im;
}

/** Spectral centroid over harmonics 1..30 of `hz` (a bright sound weighs its upper harmonics). */
double harmonicCentroid (const std::vector<float>& signal, double hz)
{
    double weighted = 0.0, total = 0.0;
    for (int h = 1; h <= 30; ++h)
    {
        const double p = powerAt (signal, hz * h, 0.05, 0.8);
        weighted += p * hz * h;
        total += p;
    }
    return weighted / total;
}

double hzOf (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** A library whose bridge pickup holds the stand-in bank's recordings (linked), with `hostile` in
    place of string 1, fret 0. */
std::filesystem::path libraryWithHostileFile (const std::filesystem::path& library, const std::filesystem::path& hostile,
                                              const std::filesystem::path& into)
{
    const auto bridge = std::filesystem::path ("guitar") / "egfxset" / "Bridge";
    std::filesystem::create_directories (into / bridge);
    for (const auto& entry : std::filesystem::directory_iterator (library / bridge))
        if (entry.path().filename() != "1-0.wav")
            std::filesystem::create_symlink (entry.path(), into / bridge / entry.path().filename());
    std::filesystem::copy_file (hostile, into / bridge / "1-0.wav");
    return into;
}

struct GuitarFormat
{
    const char* name;
    const char* plugin;
};
const GuitarFormat guitarFormats[] = { { "VST3", KESTRUNE_GUITAR_VST3 }, { "LV2", KESTRUNE_GUITAR_LV2 } };
} // namespace

TEST_F (GuitarHost, NotesSoundAtTheirPitchesInBothFormats)
{
    for (const auto& format : guitarFormats)
    {
        SCOPED_TRACE (format.name);
        // A2 (open A string) and E4 (open high E) one after the other, in lead mode.
        const auto result = play (format.plugin, "--channels 1 --note A2,0,1.5 --note E4,2,1.5");
        ASSERT_EQ (result.exitCode, 0) << result.output;
        ASSERT_FALSE (result.audio.empty());
        const auto& out = result.audio[0];
        ASSERT_GT (out.size(), (size_t) (3.5 * 48000));

        for (const auto& [note, from] : { std::pair { 45, 0.2 }, std::pair { 64, 2.2 } })
        {
            const double at = powerAt (out, hzOf (note), from, 1.0);
            EXPECT_GT (at, 10.0 * powerAt (out, hzOf (note - 1), from, 1.0)) << note;
            EXPECT_GT (at, 10.0 * powerAt (out, hzOf (note + 1), from, 1.0)) << note;
        }
        float peak = 0.0f;
        for (float x : out)
            peak = std::max (peak, std::abs (x));
        EXPECT_GT (peak, 0.01f);
        EXPECT_LT (peak, 1.0f);
    }
}

TEST_F (GuitarHost, PickupsSoundAsTheBankIntends)
{
    // The same note on each pickup: the neck is the darkest, the bridge the brightest.
    std::vector<double> centroids;
    for (const char* pickup : { "Neck", "Bridge" })
    {
        const auto result = play (KESTRUNE_GUITAR_VST3, std::string ("--channels 1 --note E3,0,1 --set pickup=") + shellQuoted (pickup));
        ASSERT_EQ (result.exitCode, 0) << result.output;
        centroids.push_back (harmonicCentroid (result.audio[0], hzOf (52)));
    }
    EXPECT_LT (centroids[0] * 1.2, centroids[1]) << "neck " << centroids[0] << " Hz, bridge " << centroids[1] << " Hz";
}

TEST_F (GuitarHost, StateTravelsBetweenInstancesButNotBetweenThePlugins)
{
    const auto folder = scratch->path();
    const auto state = [&] (const char* name) { return shellQuoted ((folder / name).string()); };

    ASSERT_EQ (play (KESTRUNE_GUITAR_VST3, "--length 0.1 --state-out " + state ("default.guitar")).exitCode, 0);
    const auto saved = play (KESTRUNE_GUITAR_VST3, "--length 0.1 --set bendTime=333 --set mode=Chords --set volume=-7.5 --state-out "
                                                       + state ("saved.guitar"));
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    const auto restored = play (KESTRUNE_GUITAR_VST3, "--length 0.1 --state-in " + state ("saved.guitar") + " --state-out "
                                                          + state ("restored.guitar"));
    ASSERT_EQ (restored.exitCode, 0) << restored.output;
    EXPECT_EQ (bytesOf (folder / "saved.guitar"), bytesOf (folder / "restored.guitar"));
    EXPECT_NE (bytesOf (folder / "saved.guitar"), bytesOf (folder / "default.guitar"));

    // The effect's state means nothing to the guitar, and the guitar's nothing to the effect.
    const auto effect = [&] (const std::string& options) {
        return testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_VST3, {}, folder / "effect.wav",
                                                "--offline --length 0.1 " + options, environment());
    };
    ASSERT_EQ (effect ("--state-out " + state ("default.effect")).exitCode, 0);
    ASSERT_EQ (effect ("--set input=6 --state-out " + state ("saved.effect")).exitCode, 0);

    ASSERT_EQ (play (KESTRUNE_GUITAR_VST3, "--length 0.1 --state-in " + state ("saved.effect") + " --state-out "
                                               + state ("guitar-from-effect"))
                   .exitCode,
               0);
    EXPECT_EQ (bytesOf (folder / "guitar-from-effect"), bytesOf (folder / "default.guitar"));

    ASSERT_EQ (effect ("--state-in " + state ("saved.guitar") + " --state-out " + state ("effect-from-guitar")).exitCode, 0);
    EXPECT_EQ (bytesOf (folder / "effect-from-guitar"), bytesOf (folder / "default.effect"));
}

TEST_F (GuitarHost, DamagedSampleFilesNeitherHangTheHostNorSilenceTheRest)
{
    // A hang or an endless loop in the loader would keep the render from ending: `timeout` ends it
    // instead, and the test fails rather than waiting.
    const std::filesystem::path failed = std::filesystem::path (KESTRUNE_FAILED_INPUTS) / "guitar_sample_file";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator (failed))
    {
        SCOPED_TRACE (entry.path().filename().string());
        const auto root = libraryWithHostileFile (library, entry.path(), scratch->path() / ("hostile-" + std::to_string (++count)));
        const auto environment = "KESTRUNE_LIBRARY=" + shellQuoted (root.string()) + " timeout -k 5 60";

        // Scanned and opened as a DAW does, then gone again (the default pickup is the bridge).
        const auto listed = runCommand (environment + " " + shellQuoted (KESTRUNE_RENDER) + " " + shellQuoted (KESTRUNE_GUITAR_VST3) + " --list");
        EXPECT_EQ (listed.exitCode, 0) << listed.output;

        // Played offline: the open A string sounds from the first block at its pitch.
        const auto played = testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_GUITAR_VST3, {}, root / "out.wav",
                                                             "--offline --channels 1 --note A2,0,1", environment);
        ASSERT_EQ (played.exitCode, 0) << played.output;
        ASSERT_FALSE (played.audio.empty());
        const double at = powerAt (played.audio[0], hzOf (45), 0.0, 0.5);
        EXPECT_GT (at, 1e-3);
        EXPECT_GT (at, 10.0 * powerAt (played.audio[0], hzOf (46), 0.0, 0.5));
    }
    EXPECT_GE (count, 5);
}

TEST_F (GuitarHost, TheRiffInRealTimeHasNoSilenceWhereTheOfflineRenderSounds)
{
    // The riff's program changes move between pickups, so in real time its notes are struck while
    // banks load. Once the instance has its first bank, every 10 ms that sound offline sound live.
    const auto riff = scratch->path() / "riff.mid";
    const auto made = runCommand (shellQuoted (KESTRUNE_DEMO_TOOL) + " riff " + shellQuoted (riff.string()));
    ASSERT_EQ (made.exitCode, 0) << made.output;

    // Four seconds before the first note (3840 ticks at the file's start), so that the instance
    // has its first bank when the riff begins even on a busy machine: the riff's one track starts
    // with an event at tick 0, whose delta grows to two bytes.
    const auto read = bytesOf (riff);
    std::vector<uint8_t> bytes (read.begin(), read.end());
    ASSERT_GT (bytes.size(), 23u);
    ASSERT_EQ (std::string (bytes.begin() + 14, bytes.begin() + 18), "MTrk");
    ASSERT_EQ (bytes[22], 0);
    bytes[22] = 0x9e;
    bytes.insert (bytes.begin() + 23, 0x00);
    uint32_t trackLength = 0;
    for (size_t i = 18; i < 22; ++i)
        trackLength = (trackLength << 8) | bytes[i];
    ++trackLength;
    for (size_t i = 21; i >= 18; --i, trackLength >>= 8)
        bytes[i] = (uint8_t) (trackLength & 0xff);
    testing_support::writeBytes (riff, bytes);

    const auto midi = "--channels 1 --midi " + shellQuoted (riff.string());
    const auto offline = play (KESTRUNE_GUITAR_VST3, midi);
    ASSERT_EQ (offline.exitCode, 0) << offline.output;
    const auto live = testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_GUITAR_VST3, {}, scratch->path() / "riff-live.wav",
                                                       "--realtime " + midi, environment());
    ASSERT_EQ (live.exitCode, 0) << live.output;
    const auto& a = offline.audio[0];
    const auto& b = live.audio[0];
    ASSERT_EQ (a.size(), b.size());

    constexpr size_t window = 480;
    const auto rms = [] (const std::vector<float>& x, size_t from) {
        double sum = 0.0;
        for (size_t i = from; i < from + window; ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / window);
    };
    bool sounded = false;
    size_t silentSince = 0, silentWindows = 0;
    for (size_t at = 0; at + window <= a.size(); at += window)
    {
        const bool liveSounds = rms (b, at) > 1e-4;
        sounded = sounded || liveSounds;
        if (sounded && ! liveSounds && rms (a, at) > 1e-3)
        {
            silentSince = silentWindows++ == 0 ? at : silentSince;
            EXPECT_LT (silentWindows, 5u) << "silent live from " << (double) silentSince / 48000.0 << " s";
            if (silentWindows >= 5)
                break;
        }
        else
        {
            silentWindows = 0;
        }
    }
    EXPECT_TRUE (sounded);
}
