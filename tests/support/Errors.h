#pragma once

// The message of the exception an action throws, for tests that compare error texts.

#include <exception>
#include <string>

namespace testing_support
{
/** What `action` returns when it throws nothing. */
inline const std::string noError = "(no error)";

/** The message of the `E` that `action` throws, or `noError`. Exceptions of other types pass
    through, so a test can insist on the type as well as the text. */
template <typename E = std::exception, typename Fn>
std::string errorOf (Fn&& action)
{
    try
    {
        action();
    }
    catch (const E& e)
    {
        return e.what();
    }
    return noError;
}
} // namespace testing_support
