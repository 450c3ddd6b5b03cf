// The framework needs its message manager for timers and asynchronous updates, as in a host. Every
// processor (and every render process started from the tests, which inherits this environment)
// starts in an empty library with no environment hooks, whatever the machine holds; tests that
// need a library or hooks set them up themselves.

#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/ModelFixtures.h"

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    const testing_support::TempFolder emptyLibrary;
    setenv ("KESTRUNE_LIBRARY", emptyLibrary.path().c_str(), 1);
    for (const char* hook : { "KESTRUNE_PRESET", "KESTRUNE_PEDAL", "KESTRUNE_MODEL", "KESTRUNE_CAB",
                              "KESTRUNE_SAVE_PRESET", "KESTRUNE_USER_PRESET" })
        unsetenv (hook);

    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
