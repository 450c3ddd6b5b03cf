// The world every in-process processor test runs in: the framework started, an empty library (rigs
// set their values; their files are missing), configuration and home folders of its own, and no
// environment hooks.

#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/ModelFixtures.h"

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    const testing_support::TempFolder world;
    setenv ("KESTRUNE_LIBRARY", (world / "library").c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (world / "config").c_str(), 1);
    setenv ("HOME", (world / "home").c_str(), 1);
    for (const char* hook : { "KESTRUNE_PRESET", "KESTRUNE_PEDAL", "KESTRUNE_MODEL", "KESTRUNE_CAB", "KESTRUNE_SAVE_PRESET",
                              "KESTRUNE_USER_PRESET" })
        unsetenv (hook);

    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
