#pragma once

// The one rule that tells a pedal's capture from an amp's: the library scan sorts captures into
// packs by it, and kestrune-demo checks the captures it makes against it. Plain C++ (on io/InputFile),
// so that the tools use it without the framework.

#include <cstddef>
#include <filesystem>

namespace pedalcapture
{
/** How much of each end of a file is looked at: a capture's metadata lies near its start or its
    end, and its weights in between may run to megabytes. */
constexpr std::size_t peekBytes = 8192;
/** How close "pedal" must follow the key, in characters. */
constexpr int windowCharacters = 40;

/** True when the text declares a pedal: its first "gear_type" key (with the quotes) is followed
    within windowCharacters characters, the key's own included, by "pedal". The text ends at the
    first zero byte; it need not be valid UTF-8 (a lead byte and the continuation bytes that follow
    it count as one character, any other byte as one). */
[[nodiscard]] bool bytesDeclarePedal (const char* data, std::size_t size);

/** The same test on a capture file's first peekBytes bytes followed by its last peekBytes (the whole
    file when it is shorter than both), opened through io/InputFile: anything but a regular file
    that can be read (missing, a folder, a FIFO, a device) declares nothing, and opening it never
    blocks. Any thread. */
[[nodiscard]] bool fileDeclaresPedal (const std::filesystem::path& file);
} // namespace pedalcapture
