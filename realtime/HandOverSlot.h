#pragma once

// Handing heavy objects (captures, sample banks) from a loading thread to the audio thread without
// the audio thread ever waiting, allocating or freeing. No framework code: both plug-ins use it.

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

/** One hand-over record: the object the audio thread runs (`active`), the one waiting to replace it
    (`pending`, possibly empty for a clear) and the one it let go (`retired`), kept until a loading
    thread or a re-preparation frees it.

    Threads:
    - `publish` and `clear`: any non-audio thread (loads from several threads should be serialised
      by the caller). They may wait for the lock, prepare the object and free replaced objects.
    - `takeOver`, `getActive`: the audio thread. One try of the lock, no waiting, nothing freed
      (offline renders may wait for the lock: `LockTry`).
    - `settle`: the thread that prepares the host while audio is stopped.
    - An audio side that still runs the object it let go for a while (a crossfade) takes over with
      `takeOverHoldingRetired` and gives it up with `releaseRetired`; meanwhile `publish` leaves the
      retired object alone. Once it is given up, a loading thread may free it with
      `collectRetired`; otherwise the next hand-over puts it aside (a move, not a free) and the
      publication after that frees it, so a hand-over never waits for a loading thread.
    - The read-only views (`getRetired`, `hasPending`) are for tests and editors while audio is
      stopped or quiet.

    The slot also remembers the preparation key the audio side runs with (for a capture: its block
    size; for a cabinet engine: the rate and block), `Key {}` before the first preparation. An
    object is published only after `prepare (object, key)` has run for the key in force at that
    moment, so the audio thread never receives one prepared for another size or left in the state
    its loading put it in. `Key` is a plain value that compares with `==`. */
template <typename Object, typename Key = int>
class HandOverSlot
{
public:
    HandOverSlot() = default;
    HandOverSlot (const HandOverSlot&) = delete;
    HandOverSlot& operator= (const HandOverSlot&) = delete;

    ~HandOverSlot()
    {
        spare.reset();
        retired.reset();
        pending.reset();
        active.reset();
    }

    /** Publishes `object` (empty for a clear) as the pending object. While the audio side is
        prepared (a key other than `Key {}`), `prepare (Object&, const Key&)` runs on the calling
        thread, outside the lock, until the object is prepared for the key that is in force when it
        is published.
        Frees the replaced pending and retired objects on the calling thread. `prepare` may throw;
        the slot is then unchanged and the exception reaches the caller. */
    template <typename Prepare>
    void publish (std::unique_ptr<Object> object, Prepare&& prepare)
    {
        std::unique_ptr<Object> oldPending, oldRetired, oldSpare;
        Key preparedFor {};

        for (;;)
        {
            {
                const ScopedLock lock (*this);
                const Key key = preparedKey;

                if (object == nullptr || key == Key {} || key == preparedFor)
                {
                    oldPending = std::exchange (pending, std::move (object));
                    if (! retiredHeld.load())
                        oldRetired = std::move (retired);
                    oldSpare = std::move (spare);
                    hasPendingObject.store (true);
                    break;
                }

                preparedFor = key;
            }

            prepare (*object, preparedFor);
        }
    }

    /** Publishes an empty object: the audio thread's next hand-over retires the active one. */
    void clear()
    {
        publish (nullptr, [] (Object&, const Key&) {});
    }

    /** How the audio side takes the lock. Live, it tries once and a busy lock means the hand-over
        waits for the next block. Offline, a missed hand-over would make a render depend on when a
        loading thread happened to hold the lock (it holds it only to move pointers), so the audio
        side waits for it. */
    enum class LockTry
    {
        once,
        untilFree
    };

    /** Audio thread: takes the lock (see `LockTry`); when a hand-over waits and the last retired
        object has been collected, the pending object becomes active and the active one retired.
        True when a hand-over happened. */
    bool takeOver (LockTry lockTry = LockTry::once) noexcept { return takeOver (false, lockTry); }

    /** As `takeOver`, and when a hand-over happens the retired object stays the audio side's to
        run (`getRetired`) until it calls `releaseRetired`: no other thread frees it before. */
    bool takeOverHoldingRetired (LockTry lockTry = LockTry::once) noexcept { return takeOver (true, lockTry); }

    /** Audio thread (or audio stopped): the held retired object is no longer run. */
    void releaseRetired() noexcept { retiredHeld.store (false); }

    /** True while the audio side holds the retired object. */
    bool isRetiredHeld() const noexcept { return retiredHeld.load(); }

    /** Any non-audio thread: frees the retired object unless the audio side holds it, and any
        object a hand-over put aside, so that what the audio thread let go is returned soon rather
        than at the next publication. True while something is still to be collected later: a
        retired object still held, or a pending one whose hand-over will retire another. */
    bool collectRetired()
    {
        std::unique_ptr<Object> freed, freedSpare;
        const ScopedLock lock (*this);
        if (! retiredHeld.load())
            freed = std::move (retired);
        freedSpare = std::move (spare);
        return retired != nullptr || hasPendingObject.load();
    }

    /** Audio stopped: sets the key the audio side runs with from now on, takes over a pending
        object (freeing the old retired one) and runs `prepare (Object&, key)` on the active object
        under the lock. When preparing throws, the active object is retired instead of running with
        an old preparation. */
    template <typename Prepare>
    void settle (const Key& key, Prepare&& prepare)
    {
        std::unique_ptr<Object> freed, freedSpare;
        const ScopedLock lock (*this);
        preparedKey = key;
        freedSpare = std::move (spare);
        retiredHeld.store (false); // audio is stopped: nothing runs the retired object any more

        if (hasPendingObject.load())
        {
            freed = std::move (retired);
            retired = std::move (active);
            active = std::move (pending);
            hasPendingObject.store (false);
        }

        if (active != nullptr)
        {
            try
            {
                prepare (*active, key);
            }
            catch (...)
            {
                freed = std::move (retired);
                retired = std::move (active);
            }
        }
    }

    /** The object the audio thread runs; nullptr when empty. Audio thread, or audio stopped. */
    Object* getActive() const noexcept { return active.get(); }
    const Object* getRetired() const noexcept { return retired.get(); }
    /** The retired object, for the audio side while it holds it. */
    Object* getRetired() noexcept { return retired.get(); }
    bool hasPending() const noexcept { return hasPendingObject.load(); }

private:
    bool takeOver (bool holdRetired, LockTry lockTry) noexcept
    {
        if (! hasPendingObject.load())
            return false;

        while (lockFlag.exchange (true, std::memory_order_acquire))
        {
            if (lockTry == LockTry::once)
                return false;
            std::this_thread::yield();
        }

        bool swapped = false;
        // A retired object a publication left in place while it was held goes aside once it is
        // no longer held, so that this hand-over can happen; the next publication frees it.
        if (hasPendingObject.load() && retired != nullptr && ! retiredHeld.load() && spare == nullptr)
            spare = std::move (retired);

        if (hasPendingObject.load() && retired == nullptr)
        {
            retired = std::move (active);
            active = std::move (pending);
            hasPendingObject.store (false);
            retiredHeld.store (holdRetired);
            swapped = true;
        }

        lockFlag.store (false, std::memory_order_release);
        return swapped;
    }

    struct ScopedLock
    {
        explicit ScopedLock (HandOverSlot& s) : slot (s)
        {
            while (slot.lockFlag.exchange (true, std::memory_order_acquire))
                std::this_thread::yield();
        }
        ~ScopedLock() { slot.lockFlag.store (false, std::memory_order_release); }
        HandOverSlot& slot;
    };

    std::unique_ptr<Object> active;
    std::unique_ptr<Object> pending;
    std::unique_ptr<Object> retired;
    std::unique_ptr<Object> spare; // a retired object put aside after its hold ended, never run
    std::atomic<bool> hasPendingObject { false };
    std::atomic<bool> retiredHeld { false };
    std::atomic<bool> lockFlag { false };
    Key preparedKey {};
};
