#pragma once

// One pickup's recorded single notes: one 48 kHz mono recording per string and fret.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "guitar/dsp/Fretboard.h"

namespace guitar
{
/** Frames a recording needs: the loader skips files shorter than this, and the engine plays only
    recordings longer than this once trimmed. */
inline constexpr int minRecordingFrames = 4800;

struct SampleBank
{
    /** Recordings indexed [string][fret]; string 0 is the high E string. A vector is empty when its
        file was missing, unreadable, too short or silent. */
    std::array<std::array<std::vector<float>, numFrets>, numStrings> samples;
    /** Gain that brings a typical note of this bank to a common level. */
    float gain = 1.0f;
    /** Number of files that went into the bank. */
    int32_t count = 0;
};

/** A bank as instances hold it once loaded: immutable and shared by every instance of the process
    that plays the same folder. Whoever lets go of it last frees it, never the audio thread, which
    holds plain pointers only. */
using SharedSampleBank = std::shared_ptr<const SampleBank>;
} // namespace guitar
