#pragma once

// Settings files found to hang the framework's own reader, and a guard that fails a test run
// which does not get past a step.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hostile
{
/** (name, bytes): settings files the framework's own reader never returns from: a document whose
    XML declaration sits in the middle (with bytes that are not UTF-8, and the same made ASCII), and
    a processing instruction followed by text inside an element. The settings reader refuses each. */
inline const std::vector<std::pair<std::string, std::string>> settingsFiles {
    { "declaration inside, not UTF-8",
      std::string ("<?\"?>\n<PROPERTIES>runnROPER<?xml version=1\x02.0\"eU?>\n\xff\xff\xff\x05PERTIES~\n  <VALUE name=\"l;bra", 84) },
    { "declaration inside, ASCII",
      std::string ("<?\"?>\n<PROPERTIES>runnROPER<?xml version=1\x02.0\"eU?>\nxxx\x05PERTIES~\n  <VALUE name=\"l;bra", 84) },
    { "processing instruction, then text", "<PROPERTIES><?a?>b</PROPERTIES>" },
};

/** Ends the process with a message when not destroyed within `seconds`: a hang then fails the
    run at once instead of at the test's time limit. */
class Watchdog
{
public:
    Watchdog (std::string what, int seconds)
        : thread ([this, what = std::move (what), seconds] {
              std::unique_lock lock (mutex);
              if (! done.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
              {
                  std::fprintf (stderr, "hung for %d s: %s\n", seconds, what.c_str());
                  std::_Exit (3);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard lock (mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};
} // namespace hostile
