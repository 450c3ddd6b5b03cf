#pragma once

// What the effect's state and environment hooks may ask of the processor: the narrow interface
// through which they work, so that none of them needs the processor's insides; and the facts of
// the effect's three slots.

#include <array>

#include <juce_data_structures/juce_data_structures.h>

#include "amp/plugin/Parameters.h"
#include "plugin/Library.h"
#include "plugin/StateFormat.h"

/** The three slots and everything that names one, each written here once. */
struct EffectSlots
{
    enum Slot
    {
        pedal = 0,
        amp = 1,
        cab = 2
    };

    /** What a slot takes: a capture, or a cabinet's impulse response (Library::cabinetFormats). */
    enum class Holds
    {
        capture,
        cabinet
    };

    struct Facts
    {
        const char* name; ///< in messages ("cabinet file is missing: ...")
        const char* label; ///< the caption of its card in the editor
        const char* componentName; ///< starts the IDs of its card's buttons ("cabFile", "cabNext")
        const char* onParameter; ///< the parameter that switches it on and off
        const char* pathKey; ///< the state property holding its file's full path...
        const char* relPathKey; ///< ...and the one holding its library-relative path
        Holds holds;

        /** The wildcards its file chooser offers. */
        [[nodiscard]] juce::String chooserPatterns() const
        {
            return holds == Holds::cabinet ? Library::cabinetWildcards() : juce::String ("*") + Library::captureExtension;
        }
    };

    /** The slots in signal order, indexed by Slot. */
    // clang-format off
    static constexpr std::array<Facts, 3> slots { {
        //  name       label      component  on/off            path         relative path  holds
        { "pedal",   "PEDAL",   "pedal",   paramid::pedalOn, "pedalPath", "pedalRel",    Holds::capture },
        { "amp",     "AMP",     "amp",     paramid::ampOn,   "modelPath", "modelRel",    Holds::capture },
        { "cabinet", "CABINET", "cab",     paramid::cabOn,   "cabPath",   "cabRel",      Holds::cabinet },
    } };
    // clang-format on
};

/** Implemented by the processor. Every call is for non-audio threads (the message thread, a host
    thread restoring state, the constructing thread); slot loads and restores are serialised by the
    processor. */
class EffectHost : public EffectSlots,
                   public StateFormat::Owner
{
public:
    virtual ~EffectHost() = default;

    /** Loads a file into a slot; on failure the slot is unchanged and the reason is the last error. */
    virtual bool loadSlot (Slot slot, const juce::File& file) = 0;
    virtual void clearSlot (Slot slot) = 0;
    /** The full path of the file a slot holds; empty when empty. */
    virtual juce::String getSlotFile (Slot slot) const = 0;

    virtual juce::String getLastError() const = 0;
    virtual void setLastError (const juce::String& text) = 0;
    /** Tells the editor that something besides a parameter changed. */
    virtual void noteStateChange() = 0;

    virtual const Library& getLibrary() const = 0;

    virtual void applyFactoryRig (int index) = 0;
    virtual void restoreState (const juce::XmlElement& xml) = 0;
    virtual void saveUserPreset (const juce::File& file) = 0;
    virtual bool loadUserPreset (const juce::File& file) = 0;
};
