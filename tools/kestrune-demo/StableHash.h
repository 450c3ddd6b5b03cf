#pragma once

#include <cstdint>
#include <string>

namespace demo
{
/** FNV-1a: the same on every platform, unlike std::hash, so the generated library is too. */
inline uint64_t stableHash (const std::string& text)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return h;
}
} // namespace demo
