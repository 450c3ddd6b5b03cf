// The shared settings file with any bytes: the library search reads it (or counts it as absent)
// and never hangs or reads outside it.

#include "FuzzInput.h"

#include <cstdlib>

#include "plugin/Library.h"
#include "plugin/SettingsOptions.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const bool environmentSet = [] {
        const auto config = fuzzing::scratchFolder() / "config";
        ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv ("HOME", (fuzzing::scratchFolder() / "home").c_str(), 1);
        ::unsetenv ("KESTRUNE_LIBRARY");
        return true;
    }();
    (void) environmentSet;

    fuzzing::writeInput (settingsFile().getFullPathName().toStdString(), data, size);
    if (auto settings = openSettings())
        (void) settings->getValue ("libraryRoot");
    (void) Library::findRoot();
    return 0;
}
