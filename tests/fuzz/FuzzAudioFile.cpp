// The audio-file door on any bytes, as every audio file from outside comes in (a cabinet, a guitar
// recording, kestrune-render's input): it opens the file or says why not, and what it reads stays
// within what the file declares and what the caller asked for, every sample a finite number.
// Seeds: WAV (16-bit, 32-bit float), AIFF, FLAC and Ogg Vorbis; the damaged WAV files that once
// hung the framework's reader are among the failed inputs.

#include "FuzzInput.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "io/AudioFile.h"

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

void checkFinite (const std::vector<float>& samples)
{
    for (const float x : samples)
        check (std::isfinite (x));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = fuzzing::scratchFolder() / "input.audio";
    fuzzing::writeInput (file, data, size);

    // As a cabinet or a recording: the start of the first channel.
    auto audio = AudioFile::open (file, 1 << 20);
    if (! audio.isOpen())
    {
        check (! audio.problem().empty());
        return 0;
    }
    check (audio.channels() >= 1 && audio.frames() >= 1 && audio.sampleRate() > 0.0);

    std::vector<float> first;
    if (audio.readFirstChannel (480000, first))
    {
        check (first.size() <= audio.frames() && first.size() <= 480000);
        checkFinite (first);
    }

    // As kestrune-render's input: blocks from the start, the first two channels, past the end.
    constexpr std::size_t block = 333;
    std::vector<float> left (block), right (block);
    std::vector<float*> destinations ((std::size_t) audio.channels(), nullptr);
    destinations[0] = left.data();
    if (audio.channels() > 1)
        destinations[1] = right.data();
    for (std::uint64_t start = 0; start < std::min<std::uint64_t> (audio.frames() + block, 4 * block); start += block)
    {
        if (! audio.read (start, block, destinations.data()))
            break;
        checkFinite (left);
        checkFinite (right);
    }
    return 0;
}
