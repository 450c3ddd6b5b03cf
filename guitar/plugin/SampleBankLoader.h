#pragma once

// Reads one pickup's recordings from disk into a SampleBank: one WAV file per string and fret,
// trimmed to 48 frames before its onset, at most 12 seconds long, and a bank gain that brings the
// median note to a common level. Files are read through the audio-file door (io/AudioFile): WAV
// only, 16/24/32-bit PCM or 32-bit float, any channel count, the first channel played; every size a
// file declares is checked before anything is allocated or looped over.

#include <cstdint>
#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

#include "guitar/dsp/SampleBank.h"

namespace guitar
{
struct SampleBankLoader
{
    /** Recordings larger than a WAV file can be are not opened. */
    static constexpr std::uint64_t maxFileBytes = (1ull << 32) + 8;
    /** Frames read at most from a recording (12 s at 48 kHz), before trimming. */
    static constexpr int maxFrames = 576000;
    /** Frames kept before a recording's onset. */
    static constexpr int preRollFrames = 48;
    /** Recordings whose peak stays below this are silent and skipped. */
    static constexpr float silencePeak = 0.00001f;
    /** The onset is the first frame reaching this share of the recording's peak. */
    static constexpr float onsetShareOfPeak = 0.02f;

    /** The recording of string `stringNumber` (1..6, 1 = high E) at `fret` (0..22) in `folder`:
        "<string>-<fret>.wav". */
    [[nodiscard]] static juce::File fileFor (const juce::File& folder, int stringNumber, int fret);

    enum class Outcome
    {
        loaded, ///< at least one recording was usable
        noSamples, ///< nothing in the folder was usable
        cancelled ///< shouldStop answered true
    };

    struct Result
    {
        Outcome outcome = Outcome::noSamples;
        std::unique_ptr<SampleBank> bank; ///< set only for Outcome::loaded
    };

    /** Reads every recording of `folder`. Unreadable (damaged, foreign, not WAV), too short and
        silent files are skipped without a message; samples that are not finite numbers become
        silence. `shouldStop` is asked before each file and within each file between reads of at
        most 64 KiB, so that a load can be abandoned at once.
        [loader thread: reads files and allocates] */
    [[nodiscard]] static Result load (const juce::File& folder, const std::function<bool()>& shouldStop);

    struct Shared
    {
        Outcome outcome = Outcome::noSamples;
        SharedSampleBank bank; ///< set only for Outcome::loaded
    };

    /** The bank of `folder` as the instances of this process share it: the one an instance already
        holds, or, when none does (or `reload` asks for the files again), a new load that the others
        then share. While another instance reads the same folder, this waits for its bank (asking
        `shouldStop` meanwhile). The last holder to let go of a bank frees it and hands the freed
        memory back to the system. [loader threads: reads files, allocates, may wait] */
    [[nodiscard]] static Shared loadShared (const juce::File& folder, bool reload, const std::function<bool()>& shouldStop);

    /** Makes the process's table of shared banks, if it is not there yet. An instance calls it
        before it starts its loader thread: static objects are destroyed in the reverse order of
        their making, so the table then outlives every instance, even one that is itself a static
        object whose loader still runs while the process exits. [any thread] */
    static void prepareSharedBanks();
};
} // namespace guitar
