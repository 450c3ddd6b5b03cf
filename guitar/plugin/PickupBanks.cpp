#include "guitar/plugin/PickupBanks.h"

#include <algorithm>

#include "guitar/plugin/SampleBankLoader.h"
#include "plugin/LibraryRoot.h"

namespace guitar
{
juce::File PickupBanks::sampleRoot()
{
    return LibraryRoot::find (LibraryRoot::For::guitar).getChildFile ("guitar").getChildFile ("egfxset");
}

PickupBanks::PickupBanks (Engine& engineToFeed) : engine (engineToFeed)
{
    SampleBankLoader::prepareSharedBanks();
    loader.start ([this] (const Request& request, NoPreparation) { return load (request); });
}

PickupBanks::~PickupBanks()
{
    stop();
}

void PickupBanks::stop()
{
    // The loader asks whether to stop before each file and between reads within a file, so it
    // ends within one read of at most 64 KiB. It is waited for, never killed: a killed thread would
    // leave its locks, buffers and the banks in whatever state it was in.
    loader.stop();
    engine.setBank (nullptr);
}

//==============================================================================
void PickupBanks::request (int pickup) noexcept
{
    requestedPickup.store (pickup);
    loader.request (Request { pickup });
}

void PickupBanks::reload()
{
    reloadRequested.store (true);
    loader.request (Request { requestedPickup.load() });
}

std::unique_ptr<PickupBanks::HeldBank> PickupBanks::load (const Request& request)
{
    const int p = request.pickup;
    const bool reread = reloadRequested.exchange (false);
    if (p < 0 || (p == loadedPickup.load() && ! reread))
        return nullptr;

    status.store (LoadStatus::loading);
    const auto root = sampleRoot();
    const auto folder = juce::isPositiveAndBelow (p, numPickups) ? root.getChildFile (pickups[(size_t) p].folder) : root;

    // Instances of this process playing the same folder share one bank.
    auto result = SampleBankLoader::loadShared (folder, reread, [this] { return loader.shouldStop(); });
    if (result.outcome == SampleBankLoader::Outcome::cancelled || loader.shouldStop())
        return nullptr;

    loadedPickup.store (p);
    if (result.bank == nullptr)
    {
        status.store (LoadStatus::notFound);
        return nullptr;
    }
    status.store (LoadStatus::loaded);
    return std::make_unique<HeldBank> (HeldBank { std::move (result.bank) });
}

//==============================================================================
void PickupBanks::beginBlock (int pickup, bool offline) noexcept
{
    // Notes played from the moment the pickup changes until its bank arrives are played for the
    // new pickup on the bank at hand, and ring on there after the switch.
    if (pickup != playedPickup)
    {
        playedPickup = pickup;
        bankAwaitedFrom = std::min (bankAwaitedFrom, engine.getClock());
    }
    if (pickup != requestedPickup.load())
        request (pickup);

    takeIncomingBank (offline);
}

void PickupBanks::takeIncomingBank (bool offline) noexcept
{
    // Offline, the loader has finished (or given up) once the wait ends; it may still hold the slot
    // for a moment while it frees what it was woken for, so the take-over below waits for it then.
    if (offline)
        loader.waitOffline();

    // The bank let go stays held while voices fade out on it; no publication frees it until then.
    if (engine.fadingBank() == nullptr)
        loader.releaseRetired();

    // One fade at a time: a bank arriving while voices still fade on the one before waits for them
    // (a few milliseconds).
    // A switch to the bank already playing (a pickup changed and changed back while its bank
    // loaded) changes nothing. Keys held or sustained stay so: their release still ends their notes.
    if (engine.fadingBank() == nullptr && loader.takeOverHoldingRetired (offline ? Loader::LockTry::untilFree : Loader::LockTry::once))
    {
        engine.setBank (activeBank(), bankAwaitedFrom);
        if (engine.fadingBank() == nullptr)
            loader.releaseRetired();
    }
    if (loader.isIdle() && ! loader.hasPending())
        bankAwaitedFrom = std::numeric_limits<int64_t>::max(); // no bank on its way any more
}

void PickupBanks::prepare() noexcept
{
    // Every voice is silent now, so none reads the bank let go at the last hand-over.
    if (engine.fadingBank() == nullptr)
        loader.releaseRetired();
}

const SampleBank* PickupBanks::activeBank() const noexcept
{
    const auto* held = loader.getActive();
    return held != nullptr ? held->bank.get() : nullptr;
}
} // namespace guitar
