#pragma once

// Running the project's command-line tools from tests: the built plug-in host, the model tool and
// the demo generator.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support
{
struct CommandResult
{
    int exitCode = -1; // -1 when the command could not be started or did not exit normally
    std::string output; // standard output and standard error together
};

/** Runs a shell command and waits for it. */
CommandResult runCommand (const std::string& command);

/** The text as one single-quoted shell word. */
std::string shellQuoted (const std::string& text);

/** The value a tool printed on a "name: value" line of its output, or NaN. */
double reportedValue (const std::string& output, const std::string& name);

struct RenderOutcome : CommandResult
{
    std::vector<std::vector<float>> audio; // the written output file, when the render succeeded
};

/** How long a render may take before it is stopped (exit status 124): minutes more than any render
    of the tests takes under a sanitizer on two cores. */
constexpr int renderTimeLimitSeconds = 300;

/** Runs kestrune-render on a plug-in bundle: `options` are extra arguments, `environment` is put
    before the command ("NAME='value' ..." assignments for the plug-in's process only). An empty
    `input` plays an instrument without an input file. */
RenderOutcome renderWithHost (const std::string& renderTool, const std::string& plugin,
                              const std::filesystem::path& input, const std::filesystem::path& output,
                              const std::string& options, const std::string& environment = {});
} // namespace testing_support
