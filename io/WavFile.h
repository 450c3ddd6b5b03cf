#pragma once

// A strict, self-contained RIFF/WAVE reader: 16/24/32-bit integer PCM or 32-bit IEEE float, plain
// or extensible, any number of channels. Every header field it relies on is validated, and every
// size the file declares is checked in 64 bits against the file's real size before anything is
// allocated or read, so a damaged or hostile file gives a reason rather than a wrap-around, a loop
// or an allocation of what it merely claims to hold. It reads nothing but the format and the data
// chunks. Plain C++: the model runtime reads impulse responses with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "io/InputFile.h"

namespace wavfile
{
/** Where a file's samples are and how they are written. */
struct Layout
{
    int channels = 0;
    std::uint32_t sampleRate = 0;
    bool isFloat = false;
    std::size_t bytesPerSample = 0;
    std::size_t blockAlign = 0; ///< bytes per frame
    std::uint64_t dataOffset = 0;
    std::uint64_t frames = 0; ///< at least one
};

/** How a non-finite float sample reads. */
enum class NonFinite
{
    fails, ///< the read fails with "non-finite sample"
    readsAsZero
};

/** Which channel counts a reader takes. */
enum class Channels
{
    any,
    monoOrStereo ///< refused with "only mono or stereo impulse responses are supported"
};

/** Asked between steps of a long read; true ends it (may be empty). */
using StopCheck = std::function<bool()>;

/** Reads the header of an opened file. On success returns an empty text and fills `layout`; else
    the reason ("expected RIFF/WAVE", "chunk exceeds RIFF bounds", ...), or "stopped" when
    `shouldStop` answered true while many chunks were walked. */
[[nodiscard]] std::string readLayout (const InputFile& file, Layout& layout, const StopCheck& shouldStop = {},
                                      Channels channels = Channels::any);

/** Decodes `count` whole frames from frame `first` (which must lie within the layout) into one
    destination per channel (`destinations[c]` may be null to skip channel c). Returns an empty
    text, or the reason ("truncated file" when the file was cut short since it was opened,
    "non-finite sample", "stopped"). Reads in pieces of about 64 KiB, asking `shouldStop` before
    each. */
[[nodiscard]] std::string readFrames (const InputFile& file, const Layout& layout, std::uint64_t first, std::size_t count,
                                      float* const* destinations, NonFinite nonFinite, const StopCheck& shouldStop = {});

/** "cannot open file: it does not exist" and the like, for a file InputFile refused. */
[[nodiscard]] std::string openProblem (const InputFile& file);
} // namespace wavfile
