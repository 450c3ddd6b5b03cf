// The kit's tests run with the framework's GUI side initialised (fonts, images, message loop),
// and with an empty sample library, so the logo is always the embedded picture.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

void internWindowManagerAtoms(); // WindowManagerAtoms.cpp

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    internWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto library = juce::File::createTempFile ("kit-library");
    library.createDirectory();
    setenv ("KESTRUNE_LIBRARY", library.getFullPathName().toRawUTF8(), 1);
    const auto result = RUN_ALL_TESTS();
    library.deleteRecursively();
    return result;
}
