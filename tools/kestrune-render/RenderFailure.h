#pragma once

// How kestrune-render gives up: every refusal and failure is thrown as a RenderFailure and printed
// by main as one "kestrune-render: ..." line (the usage text follows a malformed command line).

#include <stdexcept>
#include <string>

enum class ShowUsage
{
    no,
    yes
};

struct RenderFailure : std::runtime_error
{
    /** Exit code 2 for a malformed command line, 1 for everything else. */
    RenderFailure (const std::string& message, int code = 1, ShowUsage usage = ShowUsage::no)
        : std::runtime_error (message), exitCode (code), showUsage (usage)
    {
    }

    int exitCode;
    ShowUsage showUsage;
};

/** A refused command-line value: exit code 2, no usage text (the message says what is accepted). */
[[noreturn]] inline void refuse (const std::string& message)
{
    throw RenderFailure (message, 2);
}

[[noreturn]] inline void fail (const std::string& message)
{
    throw RenderFailure (message, 1);
}
