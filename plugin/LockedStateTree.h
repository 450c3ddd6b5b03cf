#pragma once

// The state as both processors keep it: the parameter tree's values, and the plug-in's own
// properties (program, preset name, slot files, editor width) beside them. A host restores the
// state on its own thread while the editor reads and writes properties on the message thread, so
// every read, write, copy and replacement takes one lock. Never the audio thread.
//
// The properties are not kept on the parameter tree itself. The framework writes parameter values
// into that tree from a timer on the message thread, under a lock of its own, and every change
// anywhere in the tree walks the root's listener list, which is safe on one thread at a time only: a
// property set on a host thread meanwhile corrupted it (a crash when the plug-in was deleted). The
// parameter tree is touched only through `copyState` and `replaceState`, which take the framework's
// lock; the properties join it in every copy.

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
          rows (parameters),
          properties (parameterTree.state.getType())
    {
    }

    [[nodiscard]] juce::var get (const juce::Identifier& key) const
    {
        const juce::ScopedLock hold (lock);
        return properties.getProperty (key);
    }

    /** What `read` makes of the state's properties, which it sees as one while it runs: for several
        properties that belong together. */
    template <typename Read>
    [[nodiscard]] auto read (Read&& reader) const
    {
        const juce::ScopedLock hold (lock);
        return reader (static_cast<const juce::ValueTree&> (properties));
    }

    void set (const juce::Identifier& key, const juce::var& value)
    {
        const juce::ScopedLock hold (lock);
        properties.setProperty (key, value, nullptr);
    }

    /** Sets several properties at once: nobody sees some of them set and not the others. */
    void set (std::initializer_list<std::pair<juce::Identifier, juce::var>> values)
    {
        const juce::ScopedLock hold (lock);
        for (const auto& [key, value] : values)
            properties.setProperty (key, value, nullptr);
    }

    /** A copy with every parameter's present value (non-finite values become the defaults) and the
        properties, in the order they were first set. */
    [[nodiscard]] juce::ValueTree copy() const
    {
        juce::ValueTree copied;
        {
            const juce::ScopedLock hold (lock);
            copied = tree.copyState();
            copied.copyPropertiesFrom (properties, nullptr);
        }
        StateFormat::sanitiseParameterValues (copied, rows);
        return copied;
    }

    /** Makes `newState` the whole state (parameters and properties). */
    void replace (const juce::ValueTree& newState)
    {
        juce::ValueTree newProperties { newState.getType() };
        newProperties.copyPropertiesFrom (newState, nullptr);
        auto parameterValues = newState.createCopy();
        parameterValues.removeAllProperties (nullptr);

        const juce::ScopedLock hold (lock);
        tree.replaceState (parameterValues);
        properties = newProperties;
    }

private:
    juce::AudioProcessorValueTreeState& tree;
    const params::Rows rows;
    /** The properties, on a tree of their own that nothing listens to. */
    juce::ValueTree properties;
    mutable juce::CriticalSection lock;
};
