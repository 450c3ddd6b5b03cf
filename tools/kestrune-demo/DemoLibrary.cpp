/*
 * Builds the demo library from the factory rigs' file names and checks the result. factoryRigFiles
 * collects the paths, and the writing, counting and checking functions all work from that list, so
 * they agree on what belongs to the library. File stems are the keys to the voicings: writeLibrary
 * designs a file from its stem, and checkLibrary looks the same voicing up again to know which
 * gain class to expect. The check plays captures through the model runtime and measures cabinets
 * by their frequency response.
 */
#include "DemoLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <numbers>
#include <set>
#include <stdexcept>

#include "amp/plugin/FactoryRigs.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet/a2_fast.h"

#include "CabinetDesigner.h"
#include "CaptureVoices.h"
#include "GuitarPhrase.h"
#include "io/InputFile.h"
#include "io/OutputFile.h"
#include "plugin/PedalCapture.h"
#include "tools/common/WavWriter.h"

namespace demo
{
namespace
{
// Drops the folders and the last extension, leaving the name that the voicing tables are searched
// for: "x/Hot Plexi.nam" becomes "Hot Plexi".
std::string stem (const std::string& relativePath)
{
    return std::filesystem::path (relativePath).stem().string();
}

// Keeps the order of first appearance and skips empty paths, so a rig that leaves a slot empty
// adds no file.
void addOnce (std::vector<std::string>& list, const std::string& path)
{
    if (! path.empty() && std::find (list.begin(), list.end(), path) == list.end())
        list.push_back (path);
}

double rmsDb (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    // The max avoids dividing by zero for an empty signal, and the small offset turns silence into
    // -300 dB instead of minus infinity. A constant 0.1 gives -20 dB.
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, x.size() - from) + 1e-30);
}

/** A file of the library as text, opened through io/InputFile (a regular file of at most 64 MiB:
    the largest capture is a few megabytes); empty when it cannot be read. */
std::string readLibraryFile (const std::filesystem::path& file)
{
    const auto opened = InputFile::open (file, 64u << 20);
    std::vector<char> bytes;
    if (! opened.isOpen() || ! opened.readAll (bytes))
        return {};
    return std::string (bytes.begin(), bytes.end());
}
} // namespace

RigFiles factoryRigFiles()
{
    RigFiles files;
    for (const auto& rig : getFactoryRigs())
    {
        addOnce (files.pedals, rig.pedal);
        addOnce (files.amps, rig.amp);
        addOnce (files.cabinets, rig.cab);
    }
    return files;
}

void writeFile (const std::filesystem::path& file, const std::string& bytes)
{
    // writeWhole reports a problem as text, and empty text means success.
    if (const auto problem = OutputFile::writeWhole (file, bytes.data(), bytes.size()); ! problem.empty())
        throw std::runtime_error ("could not write " + file.string() + ": " + problem);
}

std::pair<std::size_t, std::size_t> libraryFilesPresent (const std::filesystem::path& root)
{
    const auto files = factoryRigFiles();
    std::size_t present = 0, all = 0;
    for (const auto* list : { &files.pedals, &files.amps, &files.cabinets })
        for (const auto& rel : *list)
        {
            std::error_code error;
            // The error_code overload does not throw, so a path that cannot be examined counts as
            // absent.
            present += std::filesystem::is_regular_file (root / rel, error) ? 1 : 0;
            ++all;
        }
    return { present, all };
}

void writeLibrary (const std::filesystem::path& root, std::ostream& log)
{
    const auto files = factoryRigFiles();

    // The two lists are told apart by address: comparing the pointer with &files.pedals supplies
    // the pedal flag for voiceFor.
    for (const auto* list : { &files.pedals, &files.amps })
        for (const auto& rel : *list)
        {
            const auto voice = voiceFor (stem (rel), list == &files.pedals);
            const auto target = root / rel;
            std::filesystem::create_directories (target.parent_path());
            writeFile (target, captureDocument (voice).dump() + '\n');
            log << "  wrote " << rel << '\n';
        }

    for (const auto& rel : files.cabinets)
    {
        const auto voice = cabinetVoiceFor (stem (rel));
        // The rate given here must match the one the impulse was designed for in
        // CabinetDesigner.cpp. floatFile changes the sample format and leaves the response as it
        // is.
        wav::writeMono (root / rel, cabinetImpulse (voice), 48000, voice.floatFile ? wav::SampleFormat::float32 : wav::SampleFormat::int24);
        log << "  wrote " << rel << '\n';
    }
}

double rmsFrequency (const std::vector<float>& x, double rate)
{
    double energy = 0.0, slope = 0.0;
    // Starts at 1 because the difference needs a previous sample. Both sums then have the same
    // number of terms, so their ratio needs no division by the count.
    for (size_t i = 1; i < x.size(); ++i)
    {
        energy += (double) x[i] * x[i];
        const double d = (double) x[i] - x[i - 1];
        slope += d * d;
    }
    // Silence, or a signal with fewer than two samples, has no frequency to report, and going on
    // would divide by zero.
    if (energy <= 0.0)
        return 0.0;
    // a sine of frequency f has mean squared difference 4 sin^2(pi f / rate) times its power
    const double s = std::min (1.0, 0.5 * std::sqrt (slope / energy));
    // Inverts the sine relation. A long signal alternating between 1 and -1 has a ratio of 4, so s
    // is 1 and the result is half the rate, 24000 Hz at 48 kHz. The first sample counts in slope
    // but not in energy, so the ratio can exceed 4; the limit of 1 keeps asin from returning NaN.
    return std::asin (s) * rate / std::numbers::pi;
}

bool checkLibrary (const std::filesystem::path& root, std::ostream& log)
{
    const auto files = factoryRigFiles();
    const auto phrase = guitarPhrase (3.0);
    const double inputDb = rmsDb (phrase, 0);
    bool ok = true;

    // Records a failure without stopping, so one run can report several problems.
    const auto fail = [&] (const std::string& what) {
        log << "  FAILED: " << what << '\n';
        ok = false;
    };

    struct Measured
    {
        Gain gain;
        double levelDb, brightness;
    };
    std::vector<Measured> ampResults;

    // These settings persist on the stream and apply to the numbers in both tables, whereas setw
    // lasts for one item and is repeated for each column.
    log << std::fixed << std::setprecision (1);
    log << "  the guitar phrase: brightness " << rmsFrequency (phrase, 48000.0) << " Hz\n";
    log << "  capture                                   kind     gain        level dB  brightness Hz\n";

    for (const auto* list : { &files.pedals, &files.amps })
        for (const auto& rel : *list)
        {
            const bool isPedal = list == &files.pedals;
            const auto path = root / rel;
            const auto voice = voiceFor (stem (rel), isPedal);
            std::unique_ptr<nam::DSP> model;
            // Checked before loading so that a missing file gets its own message rather than a
            // loader error.
            if (std::error_code error; ! std::filesystem::is_regular_file (path, error))
            {
                fail (rel + " is missing");
                continue;
            }
            try
            {
                model = nam::get_dsp (path);
            }
            catch (const std::exception& e)
            {
                fail (rel + " does not load: " + e.what());
                continue;
            }

            if (model->GetExpectedSampleRate() != 48000.0 || model->GetNumInputChannels() != 1
                || model->GetNumOutputChannels() != 1)
                fail (rel + ": not a mono 48 kHz capture");
            if (! isPedal)
            {
                // amps must take the fast path: the shape is what makes them cheap to run
                if (! nam::wavenet::is_a2_shape (nlohmann::json::parse (readLibraryFile (path)).at ("config")))
                    fail (rel + ": not in the standard fast-path shape");
            }
            // The library scan's own rule sorts the capture into the amp or the pedal packs.
            if (pedalcapture::fileDeclaresPedal (path) != isPedal)
                fail (rel + (isPedal ? ": not marked as a pedal" : ": marked as a pedal"));

            constexpr int block = 512;
            // The model is prepared for blocks of up to 512 samples, and the loop below never
            // passes more. A phrase of 1300 samples would run as 512, 512 and 276.
            model->ResetAndPrewarm (48000.0, block);
            std::vector<float> out (phrase.size());
            for (size_t start = 0; start < phrase.size(); start += block)
            {
                const int n = (int) std::min<size_t> (block, phrase.size() - start);
                // process takes pointers to non-const samples, hence the cast. The phrase is
                // shared by all captures, so its samples must stay unchanged for the measurements
                // to be comparable.
                float* in = const_cast<float*> (phrase.data() + start);
                float* o = out.data() + start;
                model->process (&in, &o, n);
            }

            // Finiteness needs its own flag: std::max keeps the old peak when the new value is
            // NaN, so the peak alone would not reveal it.
            float peak = 0.0f;
            bool finite = true;
            for (float s : out)
            {
                finite = finite && std::isfinite (s);
                peak = std::max (peak, std::abs (s));
            }
            // Level is relative to the input phrase, so 0 dB means the capture came out as loud as
            // it went in. The silence limit of -60 dB further down is absolute.
            const double level = rmsDb (out, 0) - inputDb;
            const double brightness = rmsFrequency (out, 48000.0);

            log << "  " << std::left << std::setw (42) << stem (rel) << std::setw (9) << (isPedal ? "pedal" : "amp")
                << std::setw (12)
                << (voice.gain == Gain::clean ? "clean" : voice.gain == Gain::crunch ? "crunch"
                                                                                     : "high")
                << std::right << std::setw (7) << level << std::setw (14) << brightness << '\n';

            if (! finite || peak > 2.0f)
                fail (rel + ": output is not bounded");
            else if (rmsDb (out, 0) < -60.0)
                fail (rel + ": output is (nearly) silent");

            if (! isPedal)
                ampResults.push_back ({ voice.gain, level, brightness });
        }

    // Averages one field, chosen by a member pointer, over the amps of one gain class. A class
    // without amps gives NaN rather than a misleading 0.
    const auto mean = [&] (Gain g, double Measured::*field) {
        double sum = 0.0;
        int count = 0;
        for (const auto& m : ampResults)
            if (m.gain == g)
                sum += m.*field, ++count;
        return count > 0 ? sum / count : std::nan ("");
    };
    const double cleanLevel = mean (Gain::clean, &Measured::levelDb), highLevel = mean (Gain::high, &Measured::levelDb);
    const double cleanBright = mean (Gain::clean, &Measured::brightness);
    const double highBright = mean (Gain::high, &Measured::brightness);
    // NaN survives the subtraction, so this one test notices a missing average on either side.
    if (std::isnan (highLevel - cleanLevel))
        fail ("high-gain and clean amps not compared: no clean or no high-gain amp could be measured");
    else
    {
        log << "  high-gain amps against clean ones: " << highLevel - cleanLevel << " dB louder, "
            << highBright - cleanBright << " Hz brighter\n";
        // Written as a negated comparison so that NaN counts as a failure too; a plain <= would be
        // false for NaN and let it pass.
        if (! (highLevel > cleanLevel + 3.0))
            fail ("high-gain amps are not louder than clean amps");
        // A relative margin: clean amps averaging 2000 Hz require more than 2100 Hz here.
        if (! (highBright > cleanBright * 1.05))
            fail ("high-gain amps are not brighter than clean amps");
    }

    log << "  cabinet                                   low res dB  presence dB  10 kHz dB\n";
    for (const auto& rel : files.cabinets)
    {
        // Declared outside the try block because the response is read from its weights after the
        // model has gone.
        nam::dspData data;
        if (std::error_code error; ! std::filesystem::is_regular_file (root / rel, error))
        {
            fail (rel + " is missing");
            continue;
        }
        try
        {
            auto model = nam::get_dsp (root / rel, data);
            if (model->GetExpectedSampleRate() != 48000.0 || model->GetNumOutputChannels() != 1)
                fail (rel + ": not a mono 48 kHz impulse response");
        }
        catch (const std::exception& e)
        {
            fail (rel + " does not load: " + e.what());
            continue;
        }

        const auto& ir = data.weights;
        // Finds the strongest response in a band by stepping 2 percent at a time, 32 points from
        // 70 to 130 Hz. The start value lies below the -240 dB floor of magnitudeDb, so the first
        // point replaces it.
        const auto maxOver = [&] (double from, double to) {
            double best = -300.0;
            for (double f = from; f <= to; f *= 1.02)
                best = std::max (best, magnitudeDb (ir, f));
            return best;
        };
        // The tests below compare bands of the same response, so its overall scaling cancels out.
        const double low = maxOver (70, 130), subsonic = magnitudeDb (ir, 35);
        const double presence = maxOver (2000, 4000), mids = maxOver (300, 1200), top = maxOver (10000, 20000);

        log << "  " << std::left << std::setw (42) << stem (rel) << std::right << std::setw (11) << low - subsonic
            << std::setw (13) << presence - mids << std::setw (11) << top - presence << '\n';

        if (ir.size() < 1000 || ir.size() > 10000)
            fail (rel + ": not a few thousand samples long");
        if (! (low > subsonic + 6.0))
            fail (rel + ": no low resonance above the sub-bass roll-off");
        // Presence may lie up to 3 dB under the loudest mid point: -2 dB against 0 dB passes, -4
        // dB does not.
        if (! (presence > mids - 3.0))
            fail (rel + ": no presence region");
        if (! (top < presence - 30.0))
            fail (rel + ": the top end does not roll off steeply");
    }

    return ok;
}
} // namespace demo
