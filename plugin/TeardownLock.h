#pragma once

// Keeps the message thread out of a plug-in while it is torn down. The parameter tree's timer and
// the plug-in's asynchronous updates run on the message thread, and a host may delete the plug-in
// on another one: an LV2 host on Linux always does, the framework's LV2 client running a message
// thread of its own inside the plug-in, and so does a VST3 host on Linux until it opens an editor
// (its run loop takes over the messages then). A callback under way there would go on in members
// already destroyed.

#include <optional>

#include <juce_events/juce_events.h>

/** A processor declares it before every member a message-thread callback can reach, and calls
    `hold` first in its destructor: the message thread then waits, outside any callback, until those
    members are gone. On the message thread itself, or with the lock already held, it does nothing. */
class TeardownLock
{
public:
    void hold()
    {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! juce::MessageManager::existsAndIsLockedByCurrentThread())
            lock.emplace();
    }

private:
    std::optional<juce::MessageManagerLock> lock;
};
