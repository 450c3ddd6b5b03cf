// The standalone application of both plug-ins: the framework's plug-in window and audio-device
// settings, plus what a user starting it from a terminal needs. Without a display it says so and
// exits with 1 (the framework's own application crashes there); --help and --version answer
// without opening a window. Its settings file (window place, audio devices, the plug-in's state)
// is read by the one XML reader and written through the one writer (SettingsFile): a damaged file
// is moved aside, and the application starts with its defaults and says so; a file it may not read
// is left where it is, neither read nor written over.

#include <iostream>
#include <memory>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "plugin/SettingsOptions.h"

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#endif

namespace
{
/** Whether windows can be opened: on Linux an X display must answer. */
bool displayAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
#endif
    return true;
}

class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        const auto arguments = getCommandLineParameterArray();
        const auto name = getApplicationName();

        if (arguments.contains ("--help") || arguments.contains ("-h"))
        {
            std::cout << "usage: " << name << " [--help | --version]\n"
                      << "Opens the " << name << " plug-in in a window of its own, with the computer's audio and MIDI\n"
                      << "devices (chosen under Options). Needs a display.\n";
            return quitWith (0);
        }
        if (arguments.contains ("--version"))
        {
            std::cout << name << " " << getApplicationVersion() << "\n";
            return quitWith (0);
        }
        if (! displayAvailable())
        {
            std::cerr << name << ": no display to open a window on (DISPLAY is not set or cannot be opened); "
                      << "run it in a desktop session, or load the plug-in into a host\n";
            return quitWith (1);
        }

        const auto notice = openAppSettings();
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            name, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.get(), false);
        mainWindow->setVisible (true);

        if (notice.isNotEmpty())
        {
            std::cerr << name << ": " << notice << "\n";
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, name,
                                                    notice.substring (0, 1).toUpperCase() + notice.substring (1) + ".");
        }
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        if (settings != nullptr)
            (void) settings->saveIfNeeded();
        settings = nullptr;
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    void quitWith (int code)
    {
        setApplicationReturnValue (code);
        quit();
    }

    /** Opens the settings file, whose values the framework parses again (a device setup as XML)
        and writes back. A file the one reader refuses is moved aside and the defaults are used; a
        file that cannot be read (no permission) is left where it is and the defaults are used
        without being saved. The text returned then tells the user so (empty when the file was
        used). */
    juce::String openAppSettings()
    {
        const auto file = options.getDefaultFile();
        const auto read = readSettings (file, options.ignoreCaseOfKeyNames);
        if (read.values)
        {
            settings = std::make_unique<SettingsFile> (file, options);
            settings->getAllProperties() = *read.values;
            return {};
        }

        if (read.unreadable)
        {
            // Nothing is wrong with the file itself: it stays, and is not written over either.
            settings = std::make_unique<SettingsFile> (juce::File(), options);
            return "the settings file " + file.getFullPathName() + ": " + juce::String (read.reason)
                   + "; it is left where it is, and the default settings are used without being saved";
        }

        const auto movedTo = moveAside (file);
        if (movedTo == juce::File())
        {
            // Not even the empty file is read from or written to the damaged file's place.
            settings = std::make_unique<SettingsFile> (juce::File(), options);
            return "the settings file " + file.getFullPathName()
                   + " cannot be read and could not be moved aside; starting with the default settings, "
                     "which are not saved until it is removed";
        }

        settings = std::make_unique<SettingsFile> (file, options);
        settings->getAllProperties().clear();
        return "the settings file " + file.getFullPathName() + " cannot be read; it was moved to " + movedTo.getFullPathName()
               + ", and the default settings are used";
    }

    juce::PropertiesFile::Options options;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }
