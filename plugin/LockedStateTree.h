#pragma once

// The parameter tree's state as both processors keep it: a host restores the state on its own
// thread while the editor reads and writes properties on the message thread, so every read, write,
// copy and replacement of the tree's handle and properties takes one lock. Never the audio thread.

#include <initializer_list>
#include <utility>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/StateFormat.h"

class LockedStateTree
{
public:
    /** `parameters` are the tree's rows, whose defaults replace values that are no numbers. */
    LockedStateTree (juce::AudioProcessorValueTreeState& parameterTree, params::Rows parameters)
        : tree (parameterTree),
          rows (parameters)
    {
    }

    [[nodiscard]] juce::var get (const juce::Identifier& key) const
    {
        const juce::ScopedLock hold (lock);
        return tree.state.getProperty (key);
    }

    /** What `read` makes of the state, which it sees as one while it runs: for several properties
        that belong together. */
    template <typename Read>
    [[nodiscard]] auto read (Read&& reader) const
    {
        const juce::ScopedLock hold (lock);
        return reader (static_cast<const juce::ValueTree&> (tree.state));
    }

    void set (const juce::Identifier& key, const juce::var& value)
    {
        const juce::ScopedLock hold (lock);
        tree.state.setProperty (key, value, nullptr);
    }

    /** Sets several properties at once: nobody sees some of them set and not the others. */
    void set (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
    {
        const juce::ScopedLock hold (lock);
        for (const auto& [key, value] : properties)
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
        StateFormat::sanitiseParameterValues (copied, rows);
        return copied;
    }

    /** Makes `newState` the whole state (parameters and properties). */
    void replace (const juce::ValueTree& newState)
    {
        const juce::ScopedLock hold (lock);
        tree.replaceState (newState);
    }

private:
    juce::AudioProcessorValueTreeState& tree;
    const params::Rows rows;
    mutable juce::CriticalSection lock;
};
