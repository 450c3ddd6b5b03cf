#pragma once

// The guitar's sample banks, one for each pickup: a loader thread (a BackgroundBuilder) reads the
// bank of the pickup the audio thread plays, shared with the other instances of the process, and
// hands it over; the audio thread switches the engine to it, notes still ringing on the old bank
// fading out there.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include <juce_core/juce_core.h>

#include "guitar/dsp/Engine.h"
#include "guitar/dsp/SampleBank.h"
#include "guitar/plugin/Pickups.h"
#include "realtime/BackgroundBuilder.h"

namespace guitar
{
/** Threads:
    - construction (it starts the loader), `stop` and destruction: the processor's owner, audio
      stopped. The engine it feeds outlives it.
    - `request` and `reload`: any thread; `request` is a store and a semaphore post, so the audio
      thread may call it.
    - `beginBlock`: the audio thread. Nothing is allocated or freed and nothing waits (offline, the
      block waits for the loader to finish what was asked of it). `prepare`: audio stopped.
    - `getStatus`, `isBusy`, `getLoadedPickup`: any thread.

    The loader publishes banks and frees those the audio thread no longer reads; the audio thread
    only swaps them, so it never drops the last hold on a bank. */
class PickupBanks
{
public:
    /** What the loader last did, as the editor's status line shows it. */
    enum class LoadStatus
    {
        loading,
        loaded,
        notFound ///< the pickup's folder holds no usable recording
    };

    /** The folder holding the pickup folders: "guitar/egfxset" in the library root found for the
        guitar (LibraryRoot::For::guitar). [any thread] */
    [[nodiscard]] static juce::File sampleRoot();

    /** Starts the loader; nothing is loaded before the first request. */
    explicit PickupBanks (Engine& engineToFeed);
    ~PickupBanks();

    /** Ends the loader (waiting for it) and takes the engine off its bank. */
    void stop();

    /** Asks the loader for the bank of `pickup` (0..4) and wakes it. */
    void request (int pickup) noexcept;
    /** Asks the loader to read the requested pickup's folder again (the library folder changed). */
    void reload();

    /** Start of a block playing `pickup`: asks for its bank when it changed, and switches the
        engine to a bank the loader finished once no voice fades on the one before. Notes played
        while the new bank is on its way ring on on the bank at hand after the switch. Offline, the
        block first waits for the loader. */
    void beginBlock (int pickup, bool offline) noexcept;

    /** Audio stopped, the engine just prepared (its voices silent): the bank let go at the last
        hand-over is read no more, so the loader may free it. */
    void prepare() noexcept;

    [[nodiscard]] LoadStatus getStatus() const noexcept { return status.load(); }
    /** The loader has a request it has not finished yet. */
    [[nodiscard]] bool isBusy() const noexcept { return ! loader.isIdle(); }
    /** The pickup whose folder the loader read last (-1 before the first). */
    [[nodiscard]] int getLoadedPickup() const noexcept { return loadedPickup.load(); }

private:
    /** This instance's hold on a shared bank. */
    struct HeldBank
    {
        SharedSampleBank bank;
    };
    /** What the loader is asked for: the pickup whose bank the engine should play. */
    struct Request
    {
        int pickup = -1;
        bool operator== (const Request&) const = default;
    };

    /** Loader side: the bank of the requested pickup, or nothing when the engine keeps its bank
        (the same pickup, no samples found, or the load cancelled). */
    std::unique_ptr<HeldBank> load (const Request& request);
    /** Audio thread: takes over a bank the loader finished and hands it to the engine. */
    void takeIncomingBank (bool offline) noexcept;
    /** The engine's bank (plain pointer) of the bank the slot holds, or null. */
    [[nodiscard]] const SampleBank* activeBank() const noexcept;

    Engine& engine;

    std::atomic<int> requestedPickup { -1 };
    std::atomic<int> loadedPickup { -1 };
    std::atomic<bool> reloadRequested { false };
    std::atomic<LoadStatus> status { LoadStatus::loading };

    // Audio thread: the pickup it last played for, and the engine clock from which notes were
    // played while a new bank was on its way (they ring on on the bank at hand after the switch);
    // the largest value while none is.
    int playedPickup = -1;
    int64_t bankAwaitedFrom = std::numeric_limits<int64_t>::max();

    // The bank the engine plays, the one waiting for the audio thread and the one it let go. Last,
    // so that the loader thread starts after the members it uses and ends before they go.
    using Loader = BackgroundBuilder<Request, HeldBank>;
    Loader loader;
};
} // namespace guitar
