#pragma once

// Whether this executable is built with AddressSanitizer or ThreadSanitizer: the test command's
// second and third builds. Allocation counting is not available there, and a sweep that the release
// build runs in full runs there in part.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRUNE_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRUNE_SANITIZED_BUILD 1
#endif
#endif

#ifndef KESTRUNE_SANITIZED_BUILD
#define KESTRUNE_SANITIZED_BUILD 0
#endif

namespace testing_support
{
constexpr bool sanitizedBuild = KESTRUNE_SANITIZED_BUILD != 0;
} // namespace testing_support
