// The standalone applications over their own settings file (window place, audio devices, the
// plug-in's state), which the framework reads and writes: a file it would hang or crash on is
// moved aside, kept, and the application starts with its defaults and says so.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ModelFixtures.h"

extern char** environ;

namespace
{
namespace fs = std::filesystem;

std::string readText (const fs::path& file)
{
    const auto bytes = testing_support::readBytes (file);
    return { bytes.begin(), bytes.end() };
}

/** How a run ended. */
struct Run
{
    bool listened = false; // it got as far as listening for Ctrl-C
    bool quit = false; // it exited by itself after Ctrl-C (not killed, not crashed)
    int exitCode = -1;
    int signal = 0; // the signal that ended it, when one did
    std::string output; // standard output and error
};

/** Whether the process catches SIGINT: the framework's message loop installs its handler as the
    application starts. */
bool catchesInterrupt (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("SigCgt:", 0) == 0)
            return (std::stoull (line.substr (7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    return false;
}

/** Waits for the process for up to `limit`; true when it ended (its status in `status`). */
bool waitFor (pid_t pid, int& status, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return false;
}

/** Starts the application with `home` as its home and configuration folder, lets it run for a
    second once it listens for Ctrl-C, then sends Ctrl-C, which a responsive application answers by
    quitting. Bounded: one that never gets that far or does not quit is killed. */
Run runApplication (const std::string& application, const fs::path& home)
{
    Run run;
    const auto outputFile = home / "output.txt";

    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v)
        if (std::strncmp (*v, "HOME=", 5) != 0 && std::strncmp (*v, "XDG_", 4) != 0 && std::strncmp (*v, "KESTRUNE_", 9) != 0)
            variables.emplace_back (*v);
    variables.push_back ("HOME=" + home.string());
    variables.push_back ("XDG_CONFIG_HOME=" + (home / ".config").string());
    variables.push_back ("XDG_DATA_DIRS=" + (home / "share").string());
    std::vector<char*> environment;
    for (auto& v : variables)
        environment.push_back (v.data());
    environment.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    std::string path = application;
    char* arguments[] = { path.data(), nullptr };
    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, path.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return run;

    int status = 0;
    bool ended = false;
    const auto startLimit = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! (ended = ::waitpid (pid, &status, WNOHANG) == pid) && ! (run.listened = catchesInterrupt (pid))
           && std::chrono::steady_clock::now() < startLimit)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    if (! ended && run.listened)
    {
        ended = waitFor (pid, status, std::chrono::seconds (1)); // it keeps running for a second
        if (! ended)
        {
            ::kill (pid, SIGINT);
            ended = waitFor (pid, status, std::chrono::seconds (20));
            run.quit = ended;
        }
    }
    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }

    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    run.quit = run.quit && WIFEXITED (status);
    run.output = readText (outputFile);
    return run;
}

std::string deeplyNested()
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < 50000; ++i)
        text += "<a>";
    for (int i = 0; i < 50000; ++i)
        text += "</a>";
    return text + "</PROPERTIES>";
}

const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";

struct SettingsCase
{
    const char* what;
    std::string bytes;
    bool damaged;
};

const std::vector<SettingsCase> settingsCases = {
    // The framework's parser never returns on a processing instruction followed by text inside an
    // element: at start, before any window opens.
    { "a processing instruction in the file", "<PROPERTIES><?x?>b</PROPERTIES>", true },
    // It recurses once per level and runs out of stack.
    { "50,000 nesting levels", deeplyNested(), true },
    // A well-formed file whose device setup holds the same: the framework parses the value again.
    { "a processing instruction in the device setup",
      header + "  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP&gt;&lt;?x?&gt;b&lt;/DEVICESETUP&gt;\"/>\n</PROPERTIES>\n", true },
    // As the framework writes it: used as it is.
    { "a file the application wrote",
      header + "  <VALUE name=\"windowX\" val=\"40\"/>\n  <VALUE name=\"windowY\" val=\"30\"/>\n  <VALUE name=\"audioSetup\">\n"
               "    <DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"\" audioInputDeviceName=\"\"/>\n  </VALUE>\n"
               "  <VALUE name=\"shouldMuteInput\" val=\"1\"/>\n</PROPERTIES>\n",
      false },
};

TEST (StandaloneSettings, ADamagedFileIsMovedAsideAndTheApplicationStartsWithDefaults)
{
    const std::pair<std::string, std::string> applications[] = { { KESTRUNE_STANDALONE, "Kestrune" },
                                                                 { KESTRUNE_GUITAR_STANDALONE, "Kestrune Guitar" } };
    for (const auto& [application, name] : applications)
    {
        for (const auto& c : settingsCases)
        {
            SCOPED_TRACE (name + ", " + c.what);
            testing_support::TempFolder home;
            const auto file = home / (".config/" + name + ".settings");
            fs::create_directories (file.parent_path());
            testing_support::writeText (file, c.bytes);
            // One moved aside at an earlier start is kept as it is.
            const auto earlier = fs::path (file.string() + ".damaged");
            testing_support::writeText (earlier, "earlier");

            const auto run = runApplication (application, home.path());
            EXPECT_TRUE (run.listened) << "it never got as far as its message loop; " << run.output;
            EXPECT_TRUE (run.quit) << (run.signal != 0 ? "ended by signal " + std::to_string (run.signal) : "hung") << "; " << run.output;
            EXPECT_EQ (run.exitCode, 0) << run.output;

            const auto movedTo = fs::path (file.string() + ".damaged-2");
            const auto notice = name + ": the settings file " + file.string() + " cannot be read; it was moved to " + movedTo.string()
                                + ", and the default settings are used\n";
            EXPECT_EQ (readText (earlier), "earlier");
            if (c.damaged)
            {
                EXPECT_NE (run.output.find (notice), std::string::npos) << run.output;
                EXPECT_EQ (readText (movedTo), c.bytes);
            }
            else
            {
                EXPECT_EQ (run.output.find ("settings file"), std::string::npos) << run.output;
                EXPECT_FALSE (fs::exists (movedTo));
            }
            // The window was there: the application saved its place on the way out.
            EXPECT_NE (readText (file).find ("windowX"), std::string::npos);
        }
    }
}
} // namespace
