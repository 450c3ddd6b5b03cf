#pragma once

// The parameter tree's state as both processors keep it: a host restores the state on its own
// thread while the editor reads and writes properties on the message thread, so every read, write,
// copy and replacement of the tree's handle and properties takes one lock. Never the audio thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/StateFormat.h"

class LockedStateTree
{
public:
    LockedStateTree (juce::AudioProcessorValueTreeState& parameterTree, StateFormat::DefaultValue defaults)
        : tree (parameterTree),
          defaultFor (std::move (defaults))
    {
    }

    [[nodiscard]] juce::var get (const juce::Identifier& key) const
    {
        const juce::ScopedLock hold (lock);
        return tree.state.getProperty (key);
    }

    void set (const juce::Identifier& key, const juce::var& value)
    {
        const juce::ScopedLock hold (lock);
        tree.state.setProperty (key, value, nullptr);
    }

    /** A copy with every parameter's present value; non-finite values become the defaults. */
    [[nodiscard]] juce::ValueTree copy() const
    {
        juce::ValueTree copied;
        {
            const juce::ScopedLock hold (lock);
            copied = tree.copyState();
        }
        StateFormat::sanitiseParameterValues (copied, defaultFor);
        return copied;
    }

    /** Makes `newState` the whole state (parameters and properties). */
    void replace (const juce::ValueTree& newState)
    {
        const juce::ScopedLock hold (lock);
        tree.replaceState (newState);
    }

    /** For reading or writing several properties at once. */
    [[nodiscard]] juce::CriticalSection& getLock() const noexcept { return lock; }

private:
    juce::AudioProcessorValueTreeState& tree;
    const StateFormat::DefaultValue defaultFor;
    mutable juce::CriticalSection lock;
};
