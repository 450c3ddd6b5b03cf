// The guitar editor's tests run under Xvfb with the framework's GUI side initialised, in a home
// folder of their own (settings file, user presets) and an empty sample library; tests that need
// samples, pictures or presets make their own.

#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

void internWindowManagerAtoms(); // tests/kit/WindowManagerAtoms.cpp

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    internWindowManagerAtoms();

    const auto home = juce::File::createTempFile ("guitar-editor-home");
    home.getChildFile ("library").createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("KESTRUNE_LIBRARY", home.getChildFile ("library").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
