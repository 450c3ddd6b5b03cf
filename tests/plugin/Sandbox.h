#pragma once

// A private temporary world for the library tests: its own home, configuration and data folders
// (through HOME and the XDG variables) and a made-up plug-in binary, so nothing of the real user's
// folders is read or written.

#include "plugin/PlatformFolders.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace uitest
{
/** Sets or unsets environment variables and restores them all when destroyed. */
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved)
        {
            if (value)
                setenv (name.c_str(), value->c_str(), 1);
            else
                unsetenv (name.c_str());
        }
    }

    void set (const std::string& name, const juce::String& value)
    {
        remember (name);
        setenv (name.c_str(), value.toRawUTF8(), 1);
    }

    void unset (const std::string& name)
    {
        remember (name);
        unsetenv (name.c_str());
    }

private:
    void remember (const std::string& name)
    {
        if (saved.count (name) != 0)
            return;
        const char* value = std::getenv (name.c_str());
        saved[name] = value != nullptr ? std::optional<std::string> (value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved;
};

/** Writes bytes to file, creating its folders. */
inline void writeFile (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}

/** A fresh temporary folder standing in for the user's world, removed afterwards. */
class Sandbox
{
public:
    Sandbox()
        : base (uniqueFolder()),
          overrides (makeOverrides (base))
    {
        home().createDirectory();
        config().createDirectory();
        environment.set ("HOME", home().getFullPathName());
        environment.set ("XDG_CONFIG_HOME", config().getFullPathName());
        environment.set ("XDG_DATA_DIRS", sharedData (1).getFullPathName() + ":" + sharedData (2).getFullPathName());
        environment.unset ("KESTRUNE_LIBRARY");
    }

    ~Sandbox() { base.deleteRecursively(); }

    juce::File file (const juce::String& relative) const { return base.getChildFile (relative); }
    juce::File home() const { return base.getChildFile ("home"); }
    juce::File config() const { return base.getChildFile ("config"); }
    juce::File sharedData (int n) const { return base.getChildFile ("share" + juce::String (n)); }

    /** The made-up plug-in binary: a VST3 bundle's shared library. */
    static juce::File executableIn (const juce::File& folder)
    {
        return folder.getChildFile ("Kestrune.vst3/Contents/x86_64-linux/Kestrune.so");
    }
    juce::File executable() const { return executableIn (base.getChildFile ("plugins")); }
    juce::File bundleLibrary() const { return base.getChildFile ("plugins/Kestrune.vst3/Contents/Resources/Library"); }

    /** A library folder holding a "amps" or "cabs" folder (or neither). */
    static juce::File makeLibrary (const juce::File& folder, const char* child)
    {
        folder.createDirectory();
        if (child != nullptr)
            folder.getChildFile (child).createDirectory();
        return folder;
    }

    ScopedEnvironment environment;

private:
    // ctest runs test processes side by side: the name carries the process and a random part so
    // that no two sandboxes ever share (and delete) a folder.
    static juce::File uniqueFolder()
    {
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        for (;;)
        {
            const auto candidate = temp.getChildFile ("kestrune-ui-" + juce::String (getpid()) + "-"
                                                      + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            if (::mkdir (candidate.getFullPathName().toRawUTF8(), 0700) == 0)
                return candidate;
        }
    }

    static PlatformFolders::Overrides makeOverrides (const juce::File& base)
    {
        PlatformFolders::Overrides o;
        o.executable = executableIn (base.getChildFile ("plugins"));
        return o;
    }

    juce::File base;
    PlatformFolders::ScopedOverrides overrides;
};

inline std::vector<std::string> relativePaths (const juce::Array<juce::File>& files, const juce::File& base)
{
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back (f.getRelativePathFrom (base).toStdString());
    return paths;
}
} // namespace uitest
