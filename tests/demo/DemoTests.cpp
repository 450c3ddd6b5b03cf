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

#include "amp/plugin/FactoryRigs.h"
#include "support/Command.h"
#include "support/ReferenceFft.h"
#include "support/ModelFixtures.h"
#include "plugin/Library.h"

namespace
{
using Outcome = testing_support::CommandResult;

Outcome execute (const std::string& command) { return testing_support::runCommand (command); }

// The commands are single strings run by a shell, so a path has to be quoted to stay one argument.
std::string quoted (const std::string& text) { return testing_support::shellQuoted (text); }

// At 48 kHz a frame lasts about 85 ms and the bins lie 11.72 Hz apart. The helpers below turn bins
// into frequencies with `rate`, not with the rate of the file read, so the renders have to be at
// 48 kHz.
constexpr size_t fftSize = 4096;
constexpr double rate = 48000.0;

/** Power spectrum averaged over Hann-windowed frames (half overlapping), bins 0 .. fftSize / 2. */
std::vector<double> averageSpectrum (const std::vector<float>& x)
{
    std::vector<double> power (fftSize / 2 + 1, 0.0);
    std::vector<std::complex<double>> frame (fftSize);
    // Samples after the last whole frame are left out, and a signal shorter than 4096 samples
    // gives a spectrum of zeros.
    for (size_t start = 0; start + fftSize <= x.size(); start += fftSize / 2)
    {
        for (size_t i = 0; i < fftSize; ++i)
            frame[i] = x[start + i] * (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) i / fftSize));
        testing_support::referenceFft (frame);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm (frame[k]);
    }
    // The powers stay sums over the frames. centroid, shareAboveDb and bandProfile each divide by
    // a total, so the number of frames cancels out.
    return power;
}

// The mean frequency weighted by power, a measure of brightness: equal power in bins 100 and 300
// gives bin 200, or 2343.75 Hz. Bin 0 is skipped so that a constant offset does not count. The
// spectrum must hold some energy, as zeros would lead to 0 / 0.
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
    // The tiny start values keep the logarithm finite when no energy lies above the limit. A tenth
    // of the energy above it gives -10 dB.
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
        // Each band is about a third of an octave wide; 1 kHz gives 12.09 and lands in band 12.
        // The floor matters below 60 Hz: bin 5 (58.6 Hz) gives -0.10, which a plain cast would
        // turn into band 0, while floor makes it -1 and the check below drops it.
        const int band = (int) std::floor (bands * std::log (f / 60.0) / std::log (16000.0 / 60.0));
        if (band >= 0 && band < bands)
            energy[(size_t) band] += power[k];
    }
    double total = 0.0;
    for (double e : energy)
        total += e;
    // Dividing by the total takes the loudness out, so two rigs that differ only in level get the
    // same profile. The 1e-30 each band starts with keeps an empty one finite, and with it the
    // distances between profiles.
    for (auto& e : energy)
        e = 10.0 * std::log10 (e / total);
    return energy;
}

// The renders are costly, so they are made once for the whole suite and kept in static members
// that the tests read. A failing command does not stop the setup: its outcome is stored and its
// audio stays empty, and the tests report it.
class DemoRenders : public ::testing::Test
{
protected:
    struct Render
    {
        Outcome run;
        std::vector<float> audio; // first channel
    };

    // The order matters: the library and the phrase come before the rigs that use them, the guitar
    // bank before the guitar is played, and the dry guitar before it goes through the rigs.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testing_support::TempFolder>();
        library = folder->path() / "library";
        const auto phrase = folder->path() / "phrase.wav";

        generator = execute (quoted (KESTRUNE_DEMO) + " library " + quoted (library.string()));
        phraseRun = execute (quoted (KESTRUNE_DEMO) + " phrase " + quoted (phrase.string()) + " --seconds 2.5");

        const auto rigCount = getFactoryRigs().size();
        // There is one entry per rig from the start, so the index stays the rig's number even when
        // a render fails.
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
                                                  "KESTRUNE_CAB=" + quoted ((library / getFactoryRigs()[0].cab).string())));
        if (withCabinet.run.exitCode == 0 && std::filesystem::exists (cabinetOut))
            withCabinet.audio = testing_support::readWav (cabinetOut).at (0);

        // The guitar stage: the stand-in bank in the same library, the demo riff played on the built
        // Kestrune Guitar at its default volume, as the main job plays it, and that dry guitar through
        // three rigs.
        bankRun = execute (quoted (KESTRUNE_DEMO) + " guitar " + quoted (library.string()));
        const auto dry = folder->path() / "dry-guitar.wav";
        guitar.run = execute ("KESTRUNE_LIBRARY=" + quoted (library.string()) + " " + quoted (KESTRUNE_RENDER) + " "
                              + quoted (KESTRUNE_GUITAR_VST3) + " " + quoted (dry.string()) + " --midi "
                              + quoted (KESTRUNE_RIFF) + " --channels 1 --offline");
        if (guitar.run.exitCode == 0 && std::filesystem::exists (dry))
            guitar.audio = testing_support::readWav (dry).at (0);
        // A failed render is added too, so the entries keep the order of guitarRigs.
        for (int n : guitarRigs)
        {
            const auto out = folder->path() / ("guitar-rig" + std::to_string (n) + ".wav");
            Render r;
            r.run = execute (renderCommand (n, dry, out, {}));
            if (r.run.exitCode == 0 && std::filesystem::exists (out))
                r.audio = testing_support::readWav (out).at (0);
            guitarThroughRigs.push_back (r);
        }
    }

    /** The phrase through rig n of the built VST3, the plug-in seeing only our library (and `extra`). */
    static std::string renderCommand (int n, const std::filesystem::path& in, const std::filesystem::path& out,
                                      const std::string& extra)
    {
        // The variables are removed first so that settings in the developer's shell cannot change
        // a render. env handles its -u options before the assignments, so a KESTRUNE_CAB given in
        // `extra` still takes effect.
        return "env -u KESTRUNE_PEDAL -u KESTRUNE_MODEL -u KESTRUNE_CAB -u KESTRUNE_SAVE_PRESET -u KESTRUNE_USER_PRESET"
               " KESTRUNE_LIBRARY="
               + quoted (library.string()) + " KESTRUNE_PRESET=" + std::to_string (n) + " " + extra + " "
               + quoted (KESTRUNE_RENDER) + " " + quoted (KESTRUNE_VST3) + " " + quoted (in.string()) + " "
               + quoted (out.string()) + " --offline";
    }

    // Static members would otherwise live until the program ends, so the large buffers and the
    // temporary folder are let go here.
    static void TearDownTestSuite()
    {
        renders.clear();
        guitarThroughRigs.clear();
        folder.reset();
    }

    static constexpr int guitarRigs[] = { 0, 7, 20 };

    static inline std::unique_ptr<testing_support::TempFolder> folder;
    static inline std::filesystem::path library;
    static inline Outcome generator, phraseRun, bankRun;
    static inline Render guitar;
    static inline std::vector<Render> guitarThroughRigs;
    static inline std::vector<Render> renders;
    static inline Render withCabinet;
};

TEST_F (DemoRenders, GeneratorWritesAndChecksTheLibrary)
{
    EXPECT_EQ (generator.exitCode, 0) << generator.output;
    EXPECT_EQ (phraseRun.exitCode, 0) << phraseRun.output;

    // every file the rigs name exists
    for (const auto& rig : getFactoryRigs())
        for (const auto* rel : { &rig.pedal, &rig.amp, &rig.cab })
            if (! rel->empty())
                EXPECT_TRUE (std::filesystem::is_regular_file (library / *rel)) << *rel;
}

// The output is searched as well as the exit code, so a problem that is only reported, with exit
// code 0, fails the test too.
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
        SCOPED_TRACE ("rig " + std::to_string (n) + " " + getFactoryRigs()[n].name);
        const auto& x = renders[n].audio;
        ASSERT_GT (x.size(), 48000u);

        double sum = 0.0;
        float peak = 0.0f;
        // Finiteness needs its own flag because std::max keeps the old peak when the new value is
        // NaN, so the peak alone would not show it.
        bool finite = true;
        for (float s : x)
        {
            finite = finite && std::isfinite (s);
            peak = std::max (peak, std::abs (s));
            sum += (double) s * s;
        }
        // The mean square in dB, with 1e-30 added so that pure silence gives -300 instead of minus
        // infinity. The -45 dB limit below is an RMS of about 0.0056.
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
            // The root mean square of the band differences in dB. Two profiles that differ by 1 dB
            // in half of the bands and agree in the rest are 0.71 apart and pass the 0.5 limit.
            const double distance = std::sqrt (squares / (double) profiles[a].size());
            closest = std::min (closest, distance);
            EXPECT_GT (distance, 0.5) << "rigs " << a << " and " << b << " have nearly the same spectrum";
        }
    std::printf ("closest pair of rig spectra: %.2f dB apart\n", closest);
}

TEST_F (DemoRenders, TheRigWithoutACabinetIsBrighter)
{
    const auto& rigs = getFactoryRigs();
    // The setup renders rig 3 by number as the open one, so this fails first if the list of rigs
    // is reordered.
    ASSERT_TRUE (rigs.at (3).cab.empty());
    ASSERT_FALSE (renders.at (3).audio.empty());
    ASSERT_FALSE (withCabinet.audio.empty()) << withCabinet.run.output;
    // This spectrum serves two comparisons. The first changes nothing but the cabinet and asks for
    // a centroid 200 Hz higher. The second sets it against other rigs and asks for a share above 8
    // kHz that is 15 dB, or about 32 times, larger.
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
    // Paths are made relative to the scanned root and given forward slashes, the form in which the
    // rigs name their files, so they can be compared as plain strings.
    const auto collect = [&] (const std::vector<Library::Pack>& packs, std::set<std::string>& into) {
        for (const auto& pack : packs)
            for (const auto& file : pack.files)
                into.insert (file.getRelativePathFrom (scanned.root).replaceCharacter ('\\', '/').toStdString());
    };
    collect (scanned.amps, amps);
    collect (scanned.pedals, pedals);
    collect (scanned.cabs, cabs);

    for (const auto& rig : getFactoryRigs())
    {
        SCOPED_TRACE (rig.name);
        if (! rig.pedal.empty())
        {
            EXPECT_TRUE (pedals.count (rig.pedal)) << rig.pedal;
            // Pedals and amps are checked in both directions, because a capture listed under both
            // kinds would still pass the check for its own kind.
            EXPECT_FALSE (amps.count (rig.pedal)) << rig.pedal << " is listed as an amp";
        }
        EXPECT_TRUE (amps.count (rig.amp)) << rig.amp;
        EXPECT_FALSE (pedals.count (rig.amp)) << rig.amp << " is listed as a pedal";
        if (! rig.cab.empty())
            EXPECT_TRUE (cabs.count (rig.cab)) << rig.cab;

        // Being listed is not enough: each path a rig names must also resolve to a file on disk.
        for (const auto* rel : { &rig.pedal, &rig.amp, &rig.cab })
            if (! rel->empty())
                EXPECT_TRUE (scanned.resolve (juce::String::fromUTF8 (rel->c_str())).existsAsFile()) << *rel;
    }
}
} // namespace

/** Power of `x` at `hz` (48 kHz), a single Hann-windowed DFT bin over the whole signal. */
static double powerAt (const std::vector<float>& x, double hz)
{
    // Correlates the signal with a cosine and a sine, so the sum of squares does not depend on the
    // phase. The window spans the whole signal, which separates tones a fraction of a hertz apart
    // over several seconds; the 11.72 Hz bins of averageSpectrum could not tell E3 from its
    // quarter tone, under 5 Hz away.
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) i / (double) x.size())) * x[i];
        re += w * std::cos (2.0 * std::numbers::pi * hz * (double) i / rate);
        im += w * std::sin (2.0 * std::numbers::pi * hz * (double) i / rate);
    }
    return re * re + im * im;
}

TEST_F (DemoRenders, TheGuitarPlaysTheRiffThroughTheRigs)
{
    ASSERT_EQ (bankRun.exitCode, 0) << bankRun.output;
    ASSERT_EQ (guitar.run.exitCode, 0) << guitar.run.output;
    ASSERT_GT (guitar.audio.size(), (size_t) (8 * rate)) << "the riff lasts over ten seconds";

    float peak = 0.0f;
    double squares = 0.0;
    for (float v : guitar.audio)
    {
        peak = std::max (peak, std::abs (v));
        squares += (double) v * v;
    }
    EXPECT_LT (peak, 1.0f);
    EXPECT_GT (10.0 * std::log10 (squares / (double) guitar.audio.size()), -45.0);

    // The riff's most played notes (E4, G4, C4, E3) stand out against the quarter tones beside them.
    for (int note : { 64, 67, 60, 52 })
    {
        // Equal temperament from A4, note 69, at 440 Hz: note 64 gives 329.63 Hz and note 52 gives
        // 164.81 Hz. The note must hold more than four times the power, about 6 dB, found a
        // quarter tone to either side.
        const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        const double at = powerAt (guitar.audio, hz);
        EXPECT_GT (at, 4.0 * powerAt (guitar.audio, hz * std::pow (2.0, 0.5 / 12.0))) << note;
        EXPECT_GT (at, 4.0 * powerAt (guitar.audio, hz * std::pow (2.0, -0.5 / 12.0))) << note;
    }

    std::vector<std::vector<double>> profiles;
    for (const auto& r : guitarThroughRigs)
    {
        ASSERT_EQ (r.run.exitCode, 0) << r.run.output;
        ASSERT_GT (r.audio.size(), fftSize);
        float rigPeak = 0.0f;
        for (float v : r.audio)
            rigPeak = std::max (rigPeak, std::abs (v));
        EXPECT_LT (rigPeak, 1.0f);
        // The lower limit is -60 dB of full scale, so a rig that swallows the guitar fails.
        EXPECT_GT (rigPeak, 1e-3f);
        profiles.push_back (bandProfile (averageSpectrum (r.audio)));
    }
    for (size_t a = 0; a < profiles.size(); ++a)
        for (size_t b = a + 1; b < profiles.size(); ++b)
        {
            double sum = 0.0;
            for (size_t k = 0; k < profiles[a].size(); ++k)
                sum += std::pow (profiles[a][k] - profiles[b][k], 2.0);
            // Here a and b are positions in guitarRigs, not rig numbers: position 1 is rig 7.
            EXPECT_GT (std::sqrt (sum / (double) profiles[a].size()), 0.5) << a << " " << b;
        }
}

TEST_F (DemoRenders, ACaptureChangeWhilePlayingSilenceStaysSilent)
{
    // A Standard MIDI File holding one program change, to rig 21, at 1.5 s (120 bpm, 480 ticks a
    // beat): the host switches rigs while the plug-in plays silence.
    const auto midi = folder->path() / "change-to-rig-21.mid";
    // The delta time 0x8b 0x20 is 11 * 128 + 32 = 1440 ticks, three beats of 480. With no tempo
    // event the format's default of 120 bpm applies, which makes 1.5 s. The track length of 8
    // counts every byte after it, so it has to change with the events.
    testing_support::writeBytes (midi, { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0,
                                         'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x8b, 0x20, 0xc0, 21, 0x00, 0xff, 0x2f, 0x00 });
    // The change falls at sample 72000, which, counted in whole blocks from the start, is 320
    // samples into a block of 512 and 64 samples into one of 256.
    for (int block : { 512, 256 })
    {
        SCOPED_TRACE (block);
        const auto out = folder->path() / ("silence-" + std::to_string (block) + ".wav");
        // renderCommand does not fit here, as there is no input file: --length sets the duration,
        // and three seconds leave 1.5 s after the change for a noise to show. The run starts on
        // rig 0, so the program change really switches rigs.
        const auto run = execute ("env -u KESTRUNE_PEDAL -u KESTRUNE_MODEL -u KESTRUNE_CAB -u KESTRUNE_SAVE_PRESET"
                                  " -u KESTRUNE_USER_PRESET KESTRUNE_PRESET=0 KESTRUNE_LIBRARY="
                                  + quoted (library.string()) + " " + quoted (KESTRUNE_RENDER) + " " + quoted (KESTRUNE_VST3)
                                  + " " + quoted (out.string()) + " --length 3 --rate 48000 --block " + std::to_string (block)
                                  + " --midi " + quoted (midi.string()));
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto audio = testing_support::readWav (out).at (0);
        ASSERT_GE (audio.size(), (size_t) (3 * rate));
        float peak = 0.0f;
        for (float v : audio)
            peak = std::max (peak, std::abs (v));
        // The limit is -120 dB, or 0.000001 of full scale.
        EXPECT_LT (peak, std::pow (10.0f, -120.0f / 20.0f)) << "the new capture reached the audio thread unprepared";
    }
}
