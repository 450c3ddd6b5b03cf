// The main job end to end: kestrune-demo makes the library and a short phrase, kestrune-render plays
// the phrase through every factory rig of the built VST3, and the renders must be sane, distinct
// and plausible; the library must scan into the packs the rigs name.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amp/FactoryPresets.h"
#include "support/Command.h"
#include "support/ReferenceFft.h"
#include "support/ModelFixtures.h"
#include "ui/Library.h"

namespace
{
using Outcome = testing_support::CommandResult;

Outcome execute (const std::string& command) { return testing_support::runCommand (command); }

std::string quoted (const std::string& text) { return testing_support::shellQuoted (text); }

constexpr size_t fftSize = 4096;
constexpr double rate = 48000.0;

/** Power spectrum averaged over Hann-windowed frames (half overlapping), bins 0 .. fftSize / 2. */
std::vector<double> averageSpectrum (const std::vector<float>& x)
{
    std::vector<double> power (fftSize / 2 + 1, 0.0);
    std::vector<std::complex<double>> frame (fftSize);
    for (size_t start = 0; start + fftSize <= x.size(); start += fftSize / 2)
    {
        for (size_t i = 0; i < fftSize; ++i)
            frame[i] = x[start + i] * (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) i / fftSize));
        testing_support::referenceFft (frame);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm (frame[k]);
    }
    return power;
}

double centroid (const std::vector<double>& power)
{
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        weighted += power[k] * (double) k * rate / fftSize;
        total += power[k];
    }
    return weighted / total;
}

/** The share of the energy above `frequency`, in dB. */
double shareAboveDb (const std::vector<double>& power, double frequency)
{
    double above = 1e-30, total = 1e-30;
    for (size_t k = 1; k < power.size(); ++k)
    {
        total += power[k];
        if ((double) k * rate / fftSize >= frequency)
            above += power[k];
    }
    return 10.0 * std::log10 (above / total);
}

/** Energy in 24 logarithmic bands from 60 Hz to 16 kHz, in dB relative to their sum. */
std::vector<double> bandProfile (const std::vector<double>& power)
{
    constexpr int bands = 24;
    std::vector<double> energy (bands, 1e-30);
    for (size_t k = 1; k < power.size(); ++k)
    {
        const double f = (double) k * rate / fftSize;
        const int band = (int) std::floor (bands * std::log (f / 60.0) / std::log (16000.0 / 60.0));
        if (band >= 0 && band < bands)
            energy[(size_t) band] += power[k];
    }
    double total = 0.0;
    for (double e : energy)
        total += e;
    for (auto& e : energy)
        e = 10.0 * std::log10 (e / total);
    return energy;
}

class DemoRenders : public ::testing::Test
{
protected:
    struct Render
    {
        Outcome run;
        std::vector<float> audio; // first channel
    };

    static void SetUpTestSuite()
    {
        folder = std::make_unique<testing_support::TempFolder>();
        library = folder->path() / "library";
        const auto phrase = folder->path() / "phrase.wav";

        generator = execute (quoted (KESTRUNE_DEMO) + " library " + quoted (library.string()));
        phraseRun = execute (quoted (KESTRUNE_DEMO) + " phrase " + quoted (phrase.string()) + " --seconds 2.5");

        const auto rigCount = getFactoryPresets().size();
        renders.assign (rigCount, {});
        for (size_t n = 0; n < rigCount; ++n)
        {
            const auto out = folder->path() / ("rig" + std::to_string (n) + ".wav");
            renders[n].run = execute (renderCommand ((int) n, phrase, out, {}));
            if (renders[n].run.exitCode == 0 && std::filesystem::exists (out))
                renders[n].audio = testing_support::readWav (out).at (0);
        }

        // The open rig once more, with the first rig's cabinet loaded on top of it.
        const auto cabinetOut = folder->path() / "rig3-with-cabinet.wav";
        withCabinet.run = execute (renderCommand (3, phrase, cabinetOut,
                                                  "KESTRUNE_CAB=" + quoted ((library / getFactoryPresets()[0].cab).string())));
        if (withCabinet.run.exitCode == 0 && std::filesystem::exists (cabinetOut))
            withCabinet.audio = testing_support::readWav (cabinetOut).at (0);
    }

    /** The phrase through rig n of the built VST3, the plug-in seeing only our library (and `extra`). */
    static std::string renderCommand (int n, const std::filesystem::path& in, const std::filesystem::path& out,
                                      const std::string& extra)
    {
        return "env -u KESTRUNE_PEDAL -u KESTRUNE_MODEL -u KESTRUNE_CAB -u KESTRUNE_SAVE_PRESET -u KESTRUNE_USER_PRESET"
               " KESTRUNE_LIBRARY="
               + quoted (library.string()) + " KESTRUNE_PRESET=" + std::to_string (n) + " " + extra + " "
               + quoted (KESTRUNE_RENDER) + " " + quoted (KESTRUNE_VST3) + " " + quoted (in.string()) + " "
               + quoted (out.string()) + " --offline";
    }

    static void TearDownTestSuite()
    {
        renders.clear();
        folder.reset();
    }

    static inline std::unique_ptr<testing_support::TempFolder> folder;
    static inline std::filesystem::path library;
    static inline Outcome generator, phraseRun;
    static inline std::vector<Render> renders;
    static inline Render withCabinet;
};

TEST_F (DemoRenders, GeneratorWritesAndChecksTheLibrary)
{
    EXPECT_EQ (generator.exitCode, 0) << generator.output;
    EXPECT_EQ (phraseRun.exitCode, 0) << phraseRun.output;

    // every file the rigs name exists
    for (const auto& rig : getFactoryPresets())
        for (const auto* rel : { &rig.pedal, &rig.amp, &rig.cab })
            if (! rel->empty())
                EXPECT_TRUE (std::filesystem::is_regular_file (library / *rel)) << *rel;
}

TEST_F (DemoRenders, EveryRigAppliesWithoutAProblem)
{
    for (size_t n = 0; n < renders.size(); ++n)
    {
        SCOPED_TRACE ("rig " + std::to_string (n));
        EXPECT_EQ (renders[n].run.exitCode, 0) << renders[n].run.output;
        EXPECT_EQ (renders[n].run.output.find ("problem"), std::string::npos) << renders[n].run.output;
    }
}

TEST_F (DemoRenders, RendersAreAudibleAndDoNotClip)
{
    for (size_t n = 0; n < renders.size(); ++n)
    {
        SCOPED_TRACE ("rig " + std::to_string (n) + " " + getFactoryPresets()[n].name);
        const auto& x = renders[n].audio;
        ASSERT_GT (x.size(), 48000u);

        double sum = 0.0;
        float peak = 0.0f;
        bool finite = true;
        for (float s : x)
        {
            finite = finite && std::isfinite (s);
            peak = std::max (peak, std::abs (s));
            sum += (double) s * s;
        }
        const double rmsDb = 10.0 * std::log10 (sum / (double) x.size() + 1e-30);
        EXPECT_TRUE (finite);
        EXPECT_GT (rmsDb, -45.0);
        EXPECT_LT (peak, 1.0f);
    }
}

TEST_F (DemoRenders, EveryRigSoundsDifferent)
{
    std::vector<std::vector<double>> profiles;
    for (const auto& r : renders)
    {
        ASSERT_GT (r.audio.size(), fftSize);
        profiles.push_back (bandProfile (averageSpectrum (r.audio)));
    }

    double closest = 1e9;
    for (size_t a = 0; a < profiles.size(); ++a)
        for (size_t b = a + 1; b < profiles.size(); ++b)
        {
            double squares = 0.0;
            for (size_t k = 0; k < profiles[a].size(); ++k)
                squares += std::pow (profiles[a][k] - profiles[b][k], 2.0);
            const double distance = std::sqrt (squares / (double) profiles[a].size());
            closest = std::min (closest, distance);
            EXPECT_GT (distance, 0.5) << "rigs " << a << " and " << b << " have nearly the same spectrum";
        }
    std::printf ("closest pair of rig spectra: %.2f dB apart\n", closest);
}

TEST_F (DemoRenders, TheRigWithoutACabinetIsBrighter)
{
    const auto& rigs = getFactoryPresets();
    ASSERT_TRUE (rigs.at (3).cab.empty());
    ASSERT_FALSE (renders.at (3).audio.empty());
    ASSERT_FALSE (withCabinet.audio.empty()) << withCabinet.run.output;
    const auto open = averageSpectrum (renders[3].audio);

    // The same rig through a cabinet: the speaker takes the top off.
    EXPECT_GT (centroid (open), centroid (averageSpectrum (withCabinet.audio)) + 200.0);

    // Against every rig that has a cabinet, the open rig keeps far more of its top octave.
    for (size_t n = 0; n < renders.size(); ++n)
        if (! rigs[n].cab.empty() && ! renders[n].audio.empty())
            EXPECT_GT (shareAboveDb (open, 8000.0), shareAboveDb (averageSpectrum (renders[n].audio), 8000.0) + 15.0)
                << "rig " << n << " " << rigs[n].name;
}

TEST_F (DemoRenders, LibraryScansIntoThePacksTheRigsName)
{
    Library scanned;
    scanned.scan (juce::File (library.string()));

    std::set<std::string> amps, pedals, cabs;
    const auto collect = [&] (const std::vector<Library::Pack>& packs, std::set<std::string>& into) {
        for (const auto& pack : packs)
            for (const auto& file : pack.files)
                into.insert (file.getRelativePathFrom (scanned.root).replaceCharacter ('\\', '/').toStdString());
    };
    collect (scanned.amps, amps);
    collect (scanned.pedals, pedals);
    collect (scanned.cabs, cabs);

    for (const auto& rig : getFactoryPresets())
    {
        SCOPED_TRACE (rig.name);
        if (! rig.pedal.empty())
        {
            EXPECT_TRUE (pedals.count (rig.pedal)) << rig.pedal;
            EXPECT_FALSE (amps.count (rig.pedal)) << rig.pedal << " is listed as an amp";
        }
        EXPECT_TRUE (amps.count (rig.amp)) << rig.amp;
        EXPECT_FALSE (pedals.count (rig.amp)) << rig.amp << " is listed as a pedal";
        if (! rig.cab.empty())
            EXPECT_TRUE (cabs.count (rig.cab)) << rig.cab;

        for (const auto* rel : { &rig.pedal, &rig.amp, &rig.cab })
            if (! rel->empty())
                EXPECT_TRUE (scanned.resolve (juce::String::fromUTF8 (rel->c_str())).existsAsFile()) << *rel;
    }
}
} // namespace
