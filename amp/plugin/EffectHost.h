#pragma once

// What the effect's rigs, state and environment hooks may ask of the processor: the narrow
// interface through which they work, so that none of them needs the processor's insides.

#include <optional>

#include <juce_data_structures/juce_data_structures.h>

#include "plugin/Library.h"
#include "plugin/StateFormat.h"

/** The three slots and the words that name them in state properties and messages. */
struct EffectSlots
{
    enum Slot
    {
        pedal = 0,
        amp = 1,
        cab = 2
    };

    static constexpr const char* pathKeys[3] = { "pedalPath", "modelPath", "cabPath" };
    static constexpr const char* relPathKeys[3] = { "pedalRel", "modelRel", "cabRel" };
    static constexpr const char* slotNames[3] = { "pedal", "amp", "cabinet" };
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

    /** A parameter set in its own units, notifying the host. */
    virtual void setParameterValue (const char* id, float plainValue) = 0;

    virtual void applyPreset (int index) = 0;
    virtual void restoreState (const juce::XmlElement& xml) = 0;
    virtual void saveUserPreset (const juce::File& file) = 0;
    virtual bool loadUserPreset (const juce::File& file) = 0;
};
