#pragma once

// The one rule for programs, shared by both plug-ins. A program chosen on the message thread is
// applied there and then, so that a parameter the host sets right after it stays set; one chosen on
// any other thread waits for the message thread (where the plug-in can tell the host about the
// values it sets), the program number showing it at once. A host asking for the program already in
// force changes nothing. A state saved meanwhile must not miss a waiting program, and a state
// restored meanwhile must not be overwritten by it. The one place where a host's program is
// decided and a waiting one applied.

#include <atomic>
#include <functional>

#include <juce_events/juce_events.h>

class PendingProgram : private juce::AsyncUpdater
{
public:
    /** How long saving a state waits for the message thread before applying the change itself. */
    static constexpr juce::uint32 settleTimeoutMs = 1000;

    /** `serialise` is the lock the plug-in's restores take too; `apply` applies a program (called
        under that lock, on the message thread or on a thread saving the state). */
    PendingProgram (juce::CriticalSection& serialise, std::function<void (int)> apply)
        : lock (serialise),
          applyProgram (std::move (apply))
    {
    }

    ~PendingProgram() override { cancel(); }

    /** The program in force as the host sees it, a waiting one included. Any thread. */
    [[nodiscard]] int current() const noexcept { return inForce.load(); }
    /** A restored state or a program applied by the plug-in itself sets the number. */
    void setCurrent (int index) noexcept { inForce.store (index); }

    /** The host selects program `index` (any thread but the audio thread; the caller has checked
        the range). The program in force is left as it is; another one is applied as `choose` does. */
    void select (int index)
    {
        if (index != inForce.load())
            choose (index);
    }

    /** Program `index` is to be applied, also the one in force (whose values then come back): on
        the message thread at once, dropping one still waiting; from any other thread later on the
        message thread, several requests before it gets there collapsing into the last one. */
    void choose (int index)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            const juce::ScopedLock serialise (lock);
            pending.store (-1);
            inForce.store (index);
            applyProgram (index);
            return;
        }

        inForce.store (index);
        pending.store (index);
        triggerAsyncUpdate();
    }

    /** A restored state drops what was waiting. */
    void drop() noexcept { pending.store (-1); }
    /** The owner is going: nothing waiting is applied any more. */
    void cancel() { cancelPendingUpdate(); }
    [[nodiscard]] bool isPending() const noexcept { return pending.load() >= 0; }

    /** The lock under which programs are applied and states restored. */
    [[nodiscard]] juce::CriticalSection& getLock() noexcept { return lock; }

    /** Applies the program waiting, if any. It is taken under the lock a restore takes, so a
        restore never comes between taking and applying it. */
    void applyWaiting()
    {
        const juce::ScopedLock serialise (lock);
        const int index = pending.exchange (-1);
        if (index >= 0)
            applyProgram (index);
    }

    /** Before a state is saved (any thread but the audio thread): a change still waiting is
        applied first. Off the message thread this waits for the message thread to apply it, and
        applies it here only when the message thread does not get to it in time; on the message
        thread it is applied at once. The caller then takes the lock to copy the state, which waits
        for an application in progress. */
    void settle()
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
            applyWaiting();
    }

private:
    void handleAsyncUpdate() override { applyWaiting(); }

    juce::CriticalSection& lock;
    const std::function<void (int)> applyProgram;
    std::atomic<int> pending { -1 };
    std::atomic<int> inForce { 0 };
};
