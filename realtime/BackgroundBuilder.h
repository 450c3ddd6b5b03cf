#pragma once

// Building heavy objects (cabinet engines, sample banks) on a thread of their own and handing them
// to the audio thread through a HandOverSlot. No framework code: both plug-ins use it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <type_traits>
#include <utility>

#include "realtime/HandOverSlot.h"

namespace detail
{
/** The latest request. A small plain request is one atomic value, which the audio thread may
    write; any other is kept under a mutex and written by other threads only. */
template <typename Request>
struct AtomicIsLockFree : std::bool_constant<std::atomic<Request>::is_always_lock_free>
{
};

template <typename Request, bool lockFree = std::conjunction_v<std::is_trivially_copyable<Request>, AtomicIsLockFree<Request>>>
class RequestMailbox
{
public:
    void store (const Request& request) noexcept { value.store (request); }
    Request load() const noexcept { return value.load(); }

private:
    std::atomic<Request> value {};
};

template <typename Request>
class RequestMailbox<Request, false>
{
public:
    void store (Request request)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        value = std::move (request);
    }
    Request load() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return value;
    }

private:
    mutable std::mutex mutex;
    Request value {};
};
} // namespace detail

/** The preparation of objects that do not depend on how the audio side is prepared (sample
    banks): every build is for the same one. */
struct NoPreparation
{
    bool operator== (const NoPreparation&) const = default;
};

/** One builder thread that sleeps until it is asked for something, builds the newest request's
    object off the audio thread and publishes it through its HandOverSlot; it also frees what the
    audio thread let go, as soon as the audio thread says so.

    Objects that depend on how the audio side is prepared (a cabinet engine on the host's rate and
    block) are built for the `Preparation` in force, which the builder keeps: `prepare` sets it, and
    it is the key of the slot (HandOverSlot), so the audio thread never receives an object built for
    another one.

    Threads:
    - `start`, `stop`: the owner, not the audio thread. `stop` asks a build under way to end
      (`shouldStop`) and waits for the thread.
    - `request`: any thread but the audio thread; when `Request` is a small plain value (a number,
      a small struct) it is one atomic store and a wake-up, and the audio thread may call it too.
      Requests made before the builder takes one are folded into the newest, and a build that a
      request for something else overtakes is not published (`Request` compares with `==`).
    - `build` (given to `start`): the builder thread, or the thread in `prepare`, never two at
      once. It returns the object to publish, built for the preparation it is given, or nothing to
      keep what the audio thread runs.
    - `prepare`: a thread preparing the host while audio is stopped: holds the builder off, builds
      a request not yet taken on the calling thread and installs the newest object at once.
    - `getPreparation`: the audio side; it changes only in `prepare`, while audio is stopped.
    - `takeOver`, `takeOverHoldingRetired`, `releaseRetired`, `getActive`, `getRetired`: the audio
      thread. Nothing waits, allocates or frees; when the audio thread let something go, a
      semaphore post (no lock) wakes the builder to free it.
    - `waitOffline`: the audio thread while it renders offline: waits until every request so far
      is built, at most `offlineWaitLimit` once for each request (a request it stopped waiting for
      is not waited for again). */
template <typename Request, typename Object, typename Preparation = NoPreparation>
class BackgroundBuilder
{
public:
    using Build = std::function<std::unique_ptr<Object> (const Request&, const Preparation&)>;

    static constexpr auto offlineWaitLimit = std::chrono::seconds (60);

    BackgroundBuilder() = default;
    BackgroundBuilder (const BackgroundBuilder&) = delete;
    BackgroundBuilder& operator= (const BackgroundBuilder&) = delete;
    ~BackgroundBuilder() { stop(); }

    /** Starts the builder thread; `build` turns a request into the object to publish. */
    void start (Build buildFunction)
    {
        build = std::move (buildFunction);
        thread = std::thread ([this] { run(); });
    }

    /** Ends a build under way (through `shouldStop`) and the thread; nothing is built after. */
    void stop()
    {
        if (! thread.joinable())
            return;
        stopping.store (true);
        wake.release();
        thread.join();
    }

    /** True once `stop` was called: a long build asks this between its steps. */
    [[nodiscard]] bool shouldStop() const noexcept { return stopping.load(); }

    /** Stores `request` as the newest and wakes the builder. */
    void request (const Request& newRequest) noexcept (noexcept (std::declval<Mailbox&>().store (newRequest)))
    {
        mailbox.store (newRequest);
        requested.fetch_add (1);
        wake.release();
    }

    /** True when every request so far has been built (or found nothing to build). */
    [[nodiscard]] bool isIdle() const noexcept { return completed.load() >= requested.load(); }

    /** Audio stopped: objects are built for `newPreparation` from now on. Holds the builder off,
        builds a request it has not taken yet on this thread, for the new preparation, and settles
        the slot (HandOverSlot::settle): the newest object is taken over at once and the active one
        made ready by `prepareObject (Object&, const Preparation&)`. */
    template <typename Prepare>
    void prepare (const Preparation& newPreparation, Prepare&& prepareObject)
    {
        const std::lock_guard<std::mutex> lock (buildMutex);
        preparation = newPreparation;
        buildNewest();
        objects.settle (preparation, std::forward<Prepare> (prepareObject));
    }

    /** The preparation objects are built for; `Preparation {}` before the first `prepare`. */
    const Preparation& getPreparation() const noexcept { return preparation; }

    using LockTry = typename HandOverSlot<Object, Preparation>::LockTry;

    /** Audio thread: takes over a published object (see HandOverSlot). After `waitOffline`, take
        over with `LockTry::untilFree`: the builder may still be freeing what it was woken for and
        hold the slot for a moment. */
    bool takeOver (LockTry lockTry = LockTry::once) noexcept { return wakeWhen (objects.takeOver (lockTry)); }
    bool takeOverHoldingRetired (LockTry lockTry = LockTry::once) noexcept
    {
        return wakeWhen (objects.takeOverHoldingRetired (lockTry));
    }
    /** Audio thread: the held retired object is no longer run; the builder frees it. */
    void releaseRetired() noexcept
    {
        if (objects.isRetiredHeld())
        {
            objects.releaseRetired();
            wake.release();
        }
    }

    Object* getActive() const noexcept { return objects.getActive(); }
    Object* getRetired() noexcept { return objects.getRetired(); }
    bool isRetiredHeld() const noexcept { return objects.isRetiredHeld(); }
    bool hasPending() const noexcept { return objects.hasPending(); }

    /** Audio thread, offline only: waits until every request so far is built, within the limit. */
    void waitOffline() noexcept
    {
        const auto target = requested.load();
        if (target == givenUpOn)
            return;
        const auto deadline = std::chrono::steady_clock::now() + offlineWaitLimit;
        while (completed.load() < target && ! stopping.load() && thread.joinable())
        {
            if (! built.try_acquire_until (deadline) && completed.load() < target)
            {
                givenUpOn = target;
                return;
            }
        }
    }

private:
    using Mailbox = detail::RequestMailbox<Request>;

    bool wakeWhen (bool happened) noexcept
    {
        if (happened)
            wake.release(); // what the hand-over retired or put aside may be free to go
        return happened;
    }

    void run()
    {
        for (;;)
        {
            wake.acquire();
            while (wake.try_acquire())
            {
            }
            if (stopping.load())
                return;

            const std::lock_guard<std::mutex> lock (buildMutex);
            objects.collectRetired();
            buildNewest();
        }
    }

    /** Under `buildMutex`: builds the newest request when one was made since the last build. A
        build that a request for something else overtook is dropped unpublished and the newest
        built instead, so that the audio thread never switches to an object nobody asks for any
        more. */
    void buildNewest()
    {
        for (auto target = requested.load(); completed.load() < target && ! stopping.load(); target = requested.load())
        {
            const auto newest = mailbox.load();
            try
            {
                auto object = build (newest, preparation);
                if (requested.load() != target && ! (mailbox.load() == newest))
                    continue; // overtaken by a request for something else
                // Built for the preparation in force: `prepare` changes it only while it holds the
                // builder off, so there is nothing left to prepare.
                if (object != nullptr && ! stopping.load())
                    objects.publish (std::move (object), [] (Object&, const Preparation&) {});
            }
            catch (...)
            {
                // Out of memory: the audio thread keeps what it has.
            }
            completed.store (std::max (completed.load(), target));
            built.release();
        }
    }

    HandOverSlot<Object, Preparation> objects;
    Preparation preparation {}; // written under `buildMutex`, while audio is stopped
    Build build;
    Mailbox mailbox;
    std::atomic<uint64_t> requested { 0 }, completed { 0 };
    std::atomic<bool> stopping { false };
    std::counting_semaphore<> wake { 0 };
    std::counting_semaphore<> built { 0 };
    std::mutex buildMutex;
    uint64_t givenUpOn = ~(uint64_t) 0; // audio thread only
    std::thread thread;
};
