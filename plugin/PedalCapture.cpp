#include "plugin/PedalCapture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "io/InputFile.h"

namespace pedalcapture
{
bool fileDeclaresPedal (const std::filesystem::path& file)
{
    // At most twice peekBytes are read whatever the file's size, so no size is refused.
    const auto in = InputFile::open (file, std::numeric_limits<std::uint64_t>::max());
    if (! in.isOpen())
        return false;

    char bytes[2 * peekBytes];
    const auto size = in.size();
    const auto head = (std::size_t) std::min<std::uint64_t> (size, peekBytes);
    if (! in.readAt (0, bytes, head))
        return false;

    // The tail starts after the head, so that no byte is read twice.
    std::size_t used = head;
    if (size > peekBytes)
    {
        const auto tailStart = std::max<std::uint64_t> (peekBytes, size - peekBytes);
        const auto tail = (std::size_t) (size - tailStart);
        if (! in.readAt (tailStart, bytes + used, tail))
            return false;
        used += tail;
    }
    return bytesDeclarePedal (bytes, used);
}

bool bytesDeclarePedal (const char* data, std::size_t size)
{
    if (data == nullptr)
        return false;

    // The bytes are taken as text, which ends at the first zero byte. They are never decoded:
    // a window may cut a multi-byte character, and the file need not be valid UTF-8 at all.
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    const auto* zero = static_cast<const unsigned char*> (std::memchr (bytes, 0, size));
    const auto length = zero != nullptr ? (std::size_t) (zero - bytes) : size;

    static constexpr char key[] = "\"gear_type\"";
    static constexpr std::size_t keyLength = sizeof (key) - 1;
    const auto* end = bytes + length;
    const auto* found = std::search (bytes, end, key, key + keyLength);
    if (found == end)
        return false;

    // Advance windowCharacters characters: a lead byte with the continuation bytes that follow it
    // is one character; any other byte counts on its own.
    const auto* windowEnd = found;
    for (int character = 0; character < windowCharacters && windowEnd < end; ++character)
    {
        const auto lead = *windowEnd++;
        const int continuations = lead >= 0xf0 && lead < 0xf8   ? 3
                                  : lead >= 0xe0 && lead < 0xf0 ? 2
                                  : lead >= 0xc0 && lead < 0xe0 ? 1
                                                                : 0;
        for (int i = 0; i < continuations && windowEnd < end && (*windowEnd & 0xc0) == 0x80; ++i)
            ++windowEnd;
    }

    static constexpr char pedal[] = "pedal";
    return std::search (found, windowEnd, pedal, pedal + sizeof (pedal) - 1) != windowEnd;
}
} // namespace pedalcapture
