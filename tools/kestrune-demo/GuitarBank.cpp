/*
 * Renders every string and fret with the plucked-string model into one WAV file per pickup, and
 * checks such a bank by reading it back. Writer and checker share guitarSampleFile() for the paths
 * and guitarNoteSeconds() for the lengths, so a change to either reaches both. The check does not
 * compare samples with a fresh render: it measures level, pitch and brightness and holds them
 * against limits and the model's own fundamental. A bank has to be written under the same root
 * before it can pass.
 */
#include "GuitarBank.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <string>

#include "nam/wav_ir.h"

#include "ToneMeasure.h"
#include "tools/common/WavWriter.h"

namespace demo
{
namespace
{
constexpr double rate = GuitarString::sampleRate;

// Brings the model's output to a DI guitar's level: the loudest file peaks near -6 dBFS, a
// typical one around -12 dBFS.
constexpr double outputScale = 0.3;
constexpr double fadeSeconds = 0.06;

// What the check accepts.
constexpr double pitchToleranceCents = 1.0;
constexpr double loudestPeakDb = -3.0;
constexpr double quietestPeakDb = -40.0;
constexpr Segment pitchSegment { 0.05, 0.6 };
constexpr Segment brightnessSegment { 0.0, 1.0 };

int midiNote (int stringIndex, int fret) { return openStringNotes[(size_t) stringIndex] + fret; }

// The tiny offset keeps silence finite: a gain of 0 gives -600 dB instead of minus infinity.
double db (double gain) { return 20.0 * std::log10 (gain + 1e-30); }

// Distance to the closer end of the string, for a position given as a fraction from 0 to 1.
double nearerEnd (double x) { return std::min (x, 1.0 - x); }

// Running totals for one pickup's row in the table. The centroids are all kept because the median
// needs the whole set.
struct PickupSummary
{
    int files = 0;
    double worstCents = 0.0, loudestDb = -400.0;
    std::vector<double> centroids;
};
} // namespace

double guitarNoteSeconds (int stringIndex, int fret)
{
    const int note = midiNote (stringIndex, fret);
    // Linear in pitch between MIDI notes 50 and 86, and held constant outside: note 68 gives 3.2 -
    // 0.85 = 2.35 s.
    return std::clamp (3.2 - 1.7 * (note - 50) / 36.0, 1.5, 3.2);
}

std::filesystem::path guitarSampleFile (const std::filesystem::path& root, Pickup pickup, int stringIndex, int fret)
{
    // The enum value indexes the pickup table, so the two must stay in the same order.
    return root / "guitar" / "egfxset" / guitar::pickups[(size_t) pickup].folder
           / (std::to_string (stringIndex + 1) + "-" + std::to_string (fret) + ".wav");
}

std::array<std::vector<float>, pickupCount> guitarNote (int stringIndex, int fret)
{
    const GuitarString string (stringIndex, fret);
    // The seed differs for each note, since frets stay below 100: string index 2 at fret 5 gives
    // 206. Being fixed, it makes a rewritten bank repeat the same picks.
    const auto signals = string.pluck (guitarNoteSeconds (stringIndex, fret), (uint32_t) (stringIndex * 100 + fret + 1));

    std::array<std::vector<float>, pickupCount> out;
    for (size_t p = 0; p < pickupCount; ++p)
    {
        const auto& in = signals[p];
        auto& file = out[p];
        file.resize (in.size());
        // Limited to the note's length, so a note shorter than the fade is faded throughout.
        const auto fade = std::min (in.size(), (size_t) (fadeSeconds * rate));
        for (size_t i = 0; i < in.size(); ++i)
        {
            const size_t left = in.size() - i;
            // left counts down to 1 at the last sample. Dividing by fade + 1 starts the curve just
            // below full gain and ends it just above zero, so there is no step where the fade
            // begins.
            const double g = left <= fade ? 0.5 - 0.5 * std::cos (std::numbers::pi * (double) left / (double) (fade + 1)) : 1.0;
            file[i] = (float) (outputScale * g * in[i]);
        }
    }
    return out;
}

void writeGuitarBank (const std::filesystem::path& root, std::ostream& log)
{
    for (int s = 0; s < guitarStringCount; ++s)
    {
        for (int f = 0; f < guitarFretCount; ++f)
        {
            // One pluck supplies all the pickups, so the files of a note differ only in pickup,
            // not in how the string was picked.
            const auto note = guitarNote (s, f);
            for (auto pickup : allPickups)
                wav::writeMono (guitarSampleFile (root, pickup, s, f), note[(size_t) pickup], (uint32_t) rate, wav::SampleFormat::int24);
        }
        log << "  wrote string " << s + 1 << " (" << guitarFretCount << " frets, " << pickupCount << " pickups)\n";
    }
}

bool neckDarkerThanBridge (int stringIndex, int fret)
{
    const GuitarString string (stringIndex, fret);
    // Closer to an end means a brighter sound. On the open high E the neck pickup is at 0.25 and
    // the bridge pickup at 0.06, so true; at fret 22 the neck pickup is at 0.88, only 0.12 from
    // the fret end, against 0.21, so false. The 0.02 margin leaves out near ties.
    return nearerEnd (string.relativePosition (Pickup::neck)) > nearerEnd (string.relativePosition (Pickup::bridge)) + 0.02;
}

bool checkGuitarBank (const std::filesystem::path& root, std::ostream& log)
{
    // Any file path would do here; two parent steps drop the file name and the pickup folder.
    // Stopping early gives one message instead of one per file.
    const auto bank = guitarSampleFile (root, Pickup::neck, 0, 0).parent_path().parent_path();
    if (! std::filesystem::is_directory (bank))
    {
        log << "  FAIL no guitar sample bank in " << bank.string() << '\n';
        return false;
    }

    std::array<PickupSummary, pickupCount> summary;
    int failures = 0;
    const auto fail = [&] (const std::string& message) {
        // Every failure is counted, but only the first 20 are printed; the rest appear as a number
        // after the table.
        if (++failures <= 20)
            log << "  FAIL " << message << '\n';
    };

    for (int s = 0; s < guitarStringCount; ++s)
        for (int f = 0; f < guitarFretCount; ++f)
        {
            const double expected = GuitarString (s, f).fundamental();
            std::array<double, pickupCount> centroid {};
            // Cleared when a pickup's file cannot be read or has the wrong format, because the
            // neck and bridge comparison below would then lack a centroid.
            bool complete = true;

            for (auto pickup : allPickups)
            {
                const auto p = (size_t) pickup;
                const auto file = guitarSampleFile (root, pickup, s, f);
                const auto name = std::string (guitar::pickups[p].folder) + "/" + file.filename().string();
                std::vector<float> samples;
                double fileRate = 0.0;
                int channels = 0;
                try
                {
                    samples = nam::detail::load_wav_audio (file, fileRate, channels);
                }
                catch (const std::exception& e)
                {
                    fail (name + ": " + e.what());
                    complete = false;
                    continue;
                }
                // The measurements below assume one channel at this rate, so such a file is
                // skipped and left out of the summary. Later failures are only reported, and the
                // file is still measured.
                if (channels != 1 || fileRate != rate)
                {
                    fail (name + ": not mono at 48 kHz");
                    complete = false;
                    continue;
                }
                // One sample of slack covers the rounding of the note length to whole samples.
                if ((double) samples.size() < guitarNoteSeconds (s, f) * rate - 1.0)
                    fail (name + ": too short");

                double peak = 0.0;
                // A NaN or infinite sample sets the peak to 1e30, which later samples cannot
                // lower, so the level test fails.
                for (float x : samples)
                    peak = std::isfinite (x) ? std::max (peak, (double) std::abs (x)) : 1e30;
                if (! (db (peak) <= loudestPeakDb && db (peak) >= quietestPeakDb))
                    fail (name + ": peak " + std::to_string (db (peak)) + " dBFS");

                // Deviation in hundredths of a semitone: 440.25 Hz against 440 Hz is 0.98 cents
                // and passes.
                const double cents = 1200.0 * std::log2 (measureFrequency (samples, rate, expected, pitchSegment) / expected);
                // Written as a negated comparison so that a NaN result counts as a failure.
                if (! (std::abs (cents) <= pitchToleranceCents))
                    fail (name + ": fundamental " + std::to_string (cents) + " cents off");

                centroid[p] = spectralCentroid (samples, rate, brightnessSegment);
                auto& sum = summary[p];
                ++sum.files;
                sum.worstCents = std::max (sum.worstCents, std::abs (cents));
                sum.loudestDb = std::max (sum.loudestDb, db (peak));
                sum.centroids.push_back (centroid[p]);
            }

            if (complete && neckDarkerThanBridge (s, f)
                && ! (centroid[(size_t) Pickup::neck] < centroid[(size_t) Pickup::bridge]))
                fail ("string " + std::to_string (s + 1) + " fret " + std::to_string (f)
                      + ": the neck pickup is not darker than the bridge pickup");
        }

    log << "  pickup          files  worst pitch  loudest peak  median centroid\n";
    for (auto pickup : allPickups)
    {
        auto& sum = summary[(size_t) pickup];
        double median = 0.0;
        if (! sum.centroids.empty())
        {
            // Only the middle element needs its sorted place, so a partial sort is enough. It
            // reorders the list, and for an even count it picks the upper of the two middle
            // values.
            std::nth_element (sum.centroids.begin(), sum.centroids.begin() + (long) sum.centroids.size() / 2, sum.centroids.end());
            median = sum.centroids[sum.centroids.size() / 2];
        }
        log << "  " << std::left << std::setw (14) << guitar::pickups[(size_t) pickup].folder << std::right << std::setw (7)
            << sum.files << std::fixed << std::setprecision (3) << std::setw (10) << sum.worstCents << " ct"
            << std::setprecision (1) << std::setw (10) << sum.loudestDb << " dBFS" << std::setprecision (0)
            << std::setw (12) << median << " Hz\n";
    }

    if (failures > 20)
        log << "  ... and " << failures - 20 << " more failures\n";
    // The parentheses are needed because << binds more tightly than the conditional operator.
    log << (failures == 0 ? "Guitar bank OK\n" : "Guitar bank has " + std::to_string (failures) + " failures\n");
    return failures == 0;
}
} // namespace demo
