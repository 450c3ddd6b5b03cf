#pragma once

// Shared pieces of the editor's tests: a scratch user home and library, the processor and its
// editor, and menus read item by item.

#include <cstdlib>
#include <filesystem>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amp/AmpTestSupport.h"
#include "amp/editor/PluginEditor.h"
#include "support/ModelFixtures.h"
#include "plugin/PlatformFolders.h"

namespace editortest
{
/** The knobs' parameters in the editor's order. */
inline const std::array<const char*, 9> knobIds { "input", "gate", "boost", "output", "delayTime",
                                                  "delayFeedback", "delayMix", "reverbDecay", "reverbMix" };

/** The editor's child with this component ID, as T (the test fails when there is none). */
template <typename T = juce::Component>
T& child (juce::Component& editor, const juce::String& id)
{
    if (auto* found = dynamic_cast<T*> (editor.findChildWithID (id)))
        return *found;
    throw std::runtime_error ("no child " + id.toStdString());
}

inline ParameterKnob& knob (juce::Component& editor, int i) { return child<ParameterKnob> (editor, knobIds[(size_t) i]); }

/** Slot card j's buttons (pedal, amp, cabinet). */
struct Card
{
    TruneButton &toggle, &file, &prev, &next;
};
inline Card slotCard (juce::Component& editor, int j)
{
    static const std::array<juce::String, 3> names { "pedal", "amp", "cab" };
    const auto& n = names[(size_t) j];
    return { child<TruneButton> (editor, n + "On"), child<TruneButton> (editor, n + "File"),
             child<TruneButton> (editor, n + "Prev"), child<TruneButton> (editor, n + "Next") };
}

/** $KESTRUNE_LIBRARY set to `root` while it lives (the previous value comes back after). */
class ScopedLibrary
{
public:
    explicit ScopedLibrary (const std::filesystem::path& root)
    {
        if (const char* old = std::getenv ("KESTRUNE_LIBRARY"))
            previous = old;
        setenv ("KESTRUNE_LIBRARY", root.c_str(), 1);
    }
    ~ScopedLibrary() { setenv ("KESTRUNE_LIBRARY", previous.c_str(), 1); }

private:
    std::string previous;
};

/** A home folder of its own (settings in .config, presets in Music) and a library folder. */
struct Sandbox
{
    testing_support::TempFolder home, library;
    PlatformFolders::ScopedOverrides folders { PlatformFolders::Overrides { juce::File (home.path().string()), {}, {} } };
    ScopedLibrary libraryVariable { library.path() };

    juce::File libraryFile (const std::string& relative) const { return juce::File ((library.path() / relative).string()); }

    /** A capture that passes its input through at `gain`, as a real loadable file. */
    juce::File capture (const std::string& relative, float gain = 1.0f) const
    {
        std::filesystem::create_directories ((library.path() / relative).parent_path());
        return amptest::writeGainCapture (library.path() / relative, gain);
    }

    /** A file the library scan sorts by its bytes alone (it is never loaded). */
    juce::File placeholder (const std::string& relative, bool pedal = false) const
    {
        std::filesystem::create_directories ((library.path() / relative).parent_path());
        testing_support::writeText (library.path() / relative,
                                    pedal ? R"({"metadata":{"gear_type":"pedal"}})" : R"({"metadata":{"gear_type":"amp"}})");
        return libraryFile (relative);
    }

    juce::File presetFolder() const { return juce::File (home.path().string()).getChildFile ("Music/Kestrune/Presets/Effect"); }
};

/** The processor (scanned in the sandbox's library) and its open editor. */
struct Window
{
    explicit Window (const Sandbox& sandbox)
    {
        processor.rescanLibrary (juce::File (sandbox.library.path().string()));
        editor = std::make_unique<KestruneEditor> (processor);
    }

    KestruneProcessor processor;
    std::unique_ptr<KestruneEditor> editor;

    juce::String preset() const { return processor.getStateProperty ("preset").toString(); }
    juce::String slot (int j) const { return processor.slotFile[(size_t) j].get(); }
};

/** One menu item as the tests compare it: text, and "[x]" ticked, "(off)" disabled, "---" a
    separator, "# " a section header, " >" a submenu. */
inline std::string describe (const juce::PopupMenu::Item& item)
{
    if (item.isSeparator)
        return "---";
    if (item.isSectionHeader)
        return "# " + item.text.toStdString();
    std::string text = item.text.toStdString();
    if (item.subMenu != nullptr)
        text += " >";
    if (item.isTicked)
        text += " [x]";
    if (! item.isEnabled)
        text += " (off)";
    return text;
}

inline std::vector<std::string> describe (const juce::PopupMenu& menu)
{
    std::vector<std::string> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        lines.push_back (describe (it.getItem()));
    return lines;
}

/** The top-level item with this text (the first one); fails the test when there is none. */
inline const juce::PopupMenu::Item& item (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return it.getItem();
    ADD_FAILURE() << "no menu item " << text;
    static const juce::PopupMenu::Item none;
    return none;
}
} // namespace editortest
