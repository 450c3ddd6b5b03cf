// The editor's tests run with the framework's GUI side initialised, in an empty library, with
// no environment hooks and with the user's folders (settings, presets) in a scratch home.

#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ModelFixtures.h"

void internWindowManagerAtoms(); // tests/kit/WindowManagerAtoms.cpp

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    internWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI framework;

    const testing_support::TempFolder emptyLibrary;
    setenv ("KESTRUNE_LIBRARY", emptyLibrary.path().c_str(), 1);
    for (const char* name : { "KESTRUNE_PRESET", "KESTRUNE_PEDAL", "KESTRUNE_MODEL", "KESTRUNE_CAB",
                              "KESTRUNE_SAVE_PRESET", "KESTRUNE_USER_PRESET", "XDG_CONFIG_HOME" })
        unsetenv (name);

    return RUN_ALL_TESTS();
}
