#pragma once

// A host's program change that waits for the message thread, shared by both plug-ins: a program
// asked for on another thread is applied on the message thread (where the plug-in can tell the host
// about the values it sets), but a state saved meanwhile must not miss it and a state restored
// meanwhile must not be overwritten by it.

#include <atomic>

#include <juce_events/juce_events.h>

class PendingProgram
{
public:
    /** How long saving a state waits for the message thread before applying the change itself. */
    static constexpr juce::uint32 settleTimeoutMs = 1000;

    /** Any thread: `index` is to be applied on the message thread. */
    void request (int index) noexcept { pending.store (index); }
    /** A restored state drops what was waiting. */
    void drop() noexcept { pending.store (-1); }
    /** The program to apply now, or -1; the caller applies it under the lock its restore takes
        too, so that a restore never lands in the middle of an application. */
    [[nodiscard]] int take() noexcept { return pending.exchange (-1); }
    [[nodiscard]] bool isPending() const noexcept { return pending.load() >= 0; }

    /** Before a state is saved (any thread but the audio thread): a change still waiting is
        applied first. Off the message thread this waits for the message thread to apply it, and
        applies it through `applyNow` only when the message thread does not get to it in time;
        on the message thread `applyNow` runs at once. The caller then takes its lock to copy the
        state, which waits for an application in progress. */
    template <typename ApplyNow>
    void settle (ApplyNow&& applyNow) const
    {
        if (! isPending())
            return;

        if (! juce::MessageManager::existsAndIsCurrentThread())
        {
            const auto start = juce::Time::getMillisecondCounter();
            while (isPending() && juce::Time::getMillisecondCounter() - start < settleTimeoutMs)
                juce::Thread::sleep (1);
        }

        if (isPending())
            applyNow();
    }

private:
    std::atomic<int> pending { -1 };
};
