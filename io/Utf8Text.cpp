/*
 * Checks bytes against the UTF-8 rules in one forward pass and builds framework strings only from
 * bytes that pass. The check on a pointer and a size holds all the rules; the other overload and
 * both conversions lead to it, so they agree on what is valid.
 */
#include "Utf8Text.h"

#include <cstring>
#include <limits>

namespace utf8text
{
bool isValid (const char* data, std::size_t size) noexcept
{
    if (data == nullptr)
        return size == 0;

    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The allowed range of the second byte rules out over-long forms, surrogates and values
        // above U+10FFFF (RFC 3629's table).
        std::size_t length = 0;
        // These bounds suit most lead bytes; four leads narrow them. E0 80 80 is refused because
        // E0 needs at least A0 next, and ED A0 80, which would be the surrogate U+D800, because ED
        // allows at most 9F.
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        // Must come before the continuation bytes are read. i is below size here, so the
        // subtraction cannot wrap.
        if (size - i < length)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool isValid (const juce::String& text) noexcept
{
    // The raw bytes of the string as stored, never walked as characters.
    const char* raw = text.toRawUTF8();
    return isValid (raw, std::strlen (raw));
}

std::optional<juce::String> toString (const char* data, std::size_t size)
{
    if (! isValid (data, size) || size > (std::size_t) std::numeric_limits<int>::max())
        return std::nullopt;
    // A null pointer with size 0 passes the check, so it is answered here before character
    // pointers are made from it.
    if (size == 0)
        return juce::String();
    return juce::String (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + size));
}

std::optional<juce::String> toString (const char* text)
{
    // strlen must not be given null, so a null text counts as empty, not as invalid.
    if (text == nullptr)
        return juce::String();
    return toString (text, std::strlen (text));
}
} // namespace utf8text
