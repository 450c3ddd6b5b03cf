// The framework's message manager for asynchronous updates, as in a host. Every processor starts in
// an empty library; tests that need samples make their own.

#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/ModelFixtures.h"

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    const testing_support::TempFolder emptyLibrary;
    setenv ("KESTRUNE_LIBRARY", emptyLibrary.path().c_str(), 1);

    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
