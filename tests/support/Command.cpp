/*
 * Runs shell commands for the tests and captures what they print. A render is put together as one
 * quoted command line under a time limit, run like any other command, and its output file is read
 * back only after success; figures can then be picked out of the printed text by name.
 */
#include "Command.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/wait.h>

#include "ModelFixtures.h"

namespace testing_support
{
CommandResult runCommand (const std::string& command)
{
    CommandResult result;
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (::popen ((command + " 2>&1").c_str(), "r"), ::pclose);
    if (pipe == nullptr)
        return result;

    std::array<char, 512> chunk {};
    while (std::fgets (chunk.data(), (int) chunk.size(), pipe.get()) != nullptr)
        result.output += chunk.data();

    // Released first, so that the smart pointer does not close the pipe a second time. A command
    // ended by a signal gives -1.
    const int status = ::pclose (pipe.release());
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

std::string shellQuoted (const std::string& text)
{
    // Inside single quotes only the quote itself is special: it closes the string, adds an escaped
    // quote and reopens it, so it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return quoted + "'";
}

RenderOutcome renderWithHost (const std::string& renderTool, const std::string& plugin,
                              const std::filesystem::path& input, const std::filesystem::path& output,
                              const std::string& options, const std::string& environment)
{
    RenderOutcome result;
    std::error_code error;
    std::filesystem::remove (output, error); // what is read afterwards is this render's
    // A render that hangs ends the case with what it printed, well before the test's own limit.
    static_cast<CommandResult&> (result) =
        runCommand (environment + " timeout -k 10 " + std::to_string (renderTimeLimitSeconds) + " " + shellQuoted (renderTool) + " "
                    + shellQuoted (plugin) + " " + (input.empty() ? std::string() : shellQuoted (input.string()) + " ")
                    + shellQuoted (output.string()) + " " + options);
    // 124 is what timeout returns when the limit was reached.
    if (result.exitCode == 124)
        result.output += "\n(the render did not end within " + std::to_string (renderTimeLimitSeconds) + " s and was stopped)\n";
    if (result.exitCode == 0 && std::filesystem::exists (output))
        result.audio = readWav (output);
    return result;
}

double reportedValue (const std::string& output, const std::string& name)
{
    // With name "peak", "peak: -3.5 dB" gives -3.5: parsing starts after the colon and space and
    // stops at the unit. A missing name gives NaN.
    const auto at = output.find (name + ": ");
    return at == std::string::npos ? std::nan ("") : std::stod (output.substr (at + name.size() + 2));
}
} // namespace testing_support
