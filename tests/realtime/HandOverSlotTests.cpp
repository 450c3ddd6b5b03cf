// The hand-over record between loading threads and the audio thread, and the builder thread that
// publishes through it, with a counting object in place of a capture or a sample bank.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <stdexcept>
#include <vector>

#include "realtime/BackgroundBuilder.h"
#include "realtime/HandOverSlot.h"

namespace
{
struct Heavy
{
    explicit Heavy (int number, std::vector<int>* freedList = nullptr) : id (number), freed (freedList) {}
    ~Heavy()
    {
        if (freed != nullptr)
            freed->push_back (id);
    }

    int id;
    std::vector<int>* freed;
    std::vector<int> preparedFor; // every key it was prepared for, in order
};

void prepare (Heavy& h, int key) { h.preparedFor.push_back (key); }
} // namespace

TEST (HandOverSlot, ObjectsReachTheAudioSidePreparedForItsKeyAndLeaveOffIt)
{
    std::vector<int> freed;
    HandOverSlot<Heavy> slot;

    // Before the audio side is prepared nothing is prepared on publishing; settling prepares.
    slot.publish (std::make_unique<Heavy> (1, &freed), prepare);
    EXPECT_TRUE (slot.hasPending());
    EXPECT_EQ (slot.getActive(), nullptr);
    slot.settle (512, prepare);
    ASSERT_NE (slot.getActive(), nullptr);
    EXPECT_EQ (slot.getActive()->preparedFor, std::vector<int> ({ 512 }));

    // Once prepared, every object published is prepared for the key in force, even one that was
    // already prepared for it on its own (its loading may have left it in any state).
    auto second = std::make_unique<Heavy> (2, &freed);
    prepare (*second, 512);
    slot.publish (std::move (second), prepare);
    EXPECT_TRUE (slot.takeOver());
    EXPECT_EQ (slot.getActive()->id, 2);
    EXPECT_EQ (slot.getActive()->preparedFor, std::vector<int> ({ 512, 512 }));
    EXPECT_EQ (slot.getRetired()->id, 1);
    EXPECT_TRUE (freed.empty()) << "the audio side frees nothing";

    // Publishing collects the retired object; a pending object replaced before it ran is freed.
    slot.publish (std::make_unique<Heavy> (3, &freed), prepare);
    EXPECT_EQ (freed, std::vector<int> ({ 1 }));
    slot.publish (std::make_unique<Heavy> (4, &freed), prepare);
    EXPECT_EQ (freed, std::vector<int> ({ 1, 3 }));
    EXPECT_TRUE (slot.takeOver());
    EXPECT_EQ (slot.getActive()->id, 4);
    EXPECT_FALSE (slot.takeOver()) << "nothing waiting";

    // A new key re-prepares the active object; a clear empties the slot at the next hand-over.
    slot.settle (256, prepare);
    EXPECT_EQ (slot.getActive()->preparedFor, std::vector<int> ({ 512, 256 }));
    slot.clear();
    EXPECT_TRUE (slot.takeOver());
    EXPECT_EQ (slot.getActive(), nullptr);
    EXPECT_EQ (slot.getRetired()->id, 4);
}

TEST (HandOverSlot, AnObjectThatCannotBePreparedNeverRuns)
{
    HandOverSlot<Heavy> slot;
    slot.publish (std::make_unique<Heavy> (1), prepare);
    slot.settle (64, prepare);
    ASSERT_NE (slot.getActive(), nullptr);

    const auto failing = [] (Heavy&, int) { throw std::runtime_error ("too big"); };
    slot.settle (4096, failing);
    EXPECT_EQ (slot.getActive(), nullptr) << "retired rather than run with an old preparation";

    EXPECT_THROW (slot.publish (std::make_unique<Heavy> (2), failing), std::runtime_error);
    EXPECT_FALSE (slot.hasPending()) << "the slot is unchanged";
}

// An audio side that keeps running the object it let go (a crossfade) holds it: publishing leaves
// it alone while held, and once it is given up a loading thread collects it, so that the object
// published meanwhile can be taken over.
TEST (HandOverSlot, AHeldRetiredObjectIsFreedOnlyAfterItIsGivenUp)
{
    std::vector<int> freed;
    HandOverSlot<Heavy> slot;
    slot.publish (std::make_unique<Heavy> (1, &freed), prepare);
    slot.settle (64, prepare);
    slot.publish (std::make_unique<Heavy> (2, &freed), prepare);

    ASSERT_TRUE (slot.takeOverHoldingRetired());
    EXPECT_TRUE (slot.isRetiredHeld());
    ASSERT_NE (slot.getRetired(), nullptr);
    EXPECT_EQ (slot.getRetired()->id, 1);

    // Published while the old one is held: it stays, and nothing can be taken over yet.
    slot.publish (std::make_unique<Heavy> (3, &freed), prepare);
    slot.collectRetired();
    EXPECT_TRUE (freed.empty());
    EXPECT_EQ (slot.getRetired()->id, 1);
    EXPECT_FALSE (slot.takeOver());

    slot.releaseRetired();
    slot.collectRetired();
    EXPECT_EQ (freed, std::vector<int> ({ 1 }));
    EXPECT_TRUE (slot.takeOver());
    EXPECT_EQ (slot.getActive()->id, 3);
    EXPECT_FALSE (slot.isRetiredHeld()) << "a plain hand-over holds nothing";

    // Settling (audio stopped) ends a hold.
    slot.publish (std::make_unique<Heavy> (4, &freed), prepare);
    ASSERT_TRUE (slot.takeOverHoldingRetired());
    slot.settle (64, prepare);
    EXPECT_FALSE (slot.isRetiredHeld());
}

// A held retired object outlives every publication until the audio side gives it up; a hand-over
// then puts it aside without waiting for a loading thread.
TEST (HandOverSlot, AHeldRetiredObjectOutlivesEveryPublicationUntilReleased)
{
    std::vector<int> freed;
    HandOverSlot<Heavy> slot;
    const auto publish = [&] (int id) { slot.publish (std::make_unique<Heavy> (id, &freed), prepare); };

    publish (1);
    EXPECT_TRUE (slot.takeOverHoldingRetired());
    publish (2);
    EXPECT_TRUE (slot.takeOverHoldingRetired()); // 1 retired and still read by the audio side

    // Publications while 1 is held leave it alone (a replaced pending object still goes).
    publish (3);
    publish (4);
    EXPECT_EQ (freed, std::vector<int> ({ 3 }));
    EXPECT_FALSE (slot.takeOverHoldingRetired()) << "one retired object at a time";
    EXPECT_EQ (slot.getActive()->id, 2);

    // Released, it is set aside by the next hand-over and freed by the publication after it; the
    // newly retired 2 is held in turn.
    slot.releaseRetired();
    EXPECT_TRUE (slot.takeOverHoldingRetired());
    EXPECT_EQ (slot.getActive()->id, 4);
    EXPECT_EQ (slot.getRetired()->id, 2);
    EXPECT_EQ (freed, std::vector<int> ({ 3 })) << "the audio side frees nothing";
    publish (5);
    EXPECT_EQ (freed, std::vector<int> ({ 3, 1 }));

    slot.releaseRetired();
    publish (6);
    std::sort (freed.begin(), freed.end());
    EXPECT_EQ (freed, std::vector<int> ({ 1, 2, 3, 5 }));
}

TEST (HandOverSlot, ALoadingThreadCollectsARetiredObjectOnceItIsReleased)
{
    std::vector<int> freed;
    HandOverSlot<Heavy> slot;
    slot.publish (std::make_unique<Heavy> (1, &freed), prepare);
    EXPECT_TRUE (slot.collectRetired()) << "a hand-over is still to come";
    EXPECT_TRUE (slot.takeOverHoldingRetired());
    slot.publish (std::make_unique<Heavy> (2, &freed), prepare);
    EXPECT_TRUE (slot.takeOverHoldingRetired());

    // Held by the audio side: kept, and to be collected later.
    EXPECT_TRUE (slot.collectRetired());
    EXPECT_TRUE (freed.empty());

    // Released: freed by the collection, not at a next publication; nothing more to collect.
    slot.releaseRetired();
    EXPECT_FALSE (slot.collectRetired());
    EXPECT_EQ (freed, std::vector<int> ({ 1 }));
    EXPECT_EQ (slot.getRetired(), nullptr);
    EXPECT_EQ (slot.getActive()->id, 2);
}

TEST (HandOverSlot, AnOfflineTakeOverWaitsForALoadingThreadHoldingTheLock)
{
    // A loading thread frees what the audio side let go just as an offline render takes over.
    // Live, a busy lock leaves the hand-over to the next block; offline that would make the render
    // depend on timing, so the take-over waits for the lock and happens every time.
    HandOverSlot<int> slot;
    std::atomic<bool> done { false };
    std::atomic<int> collections { 0 };
    std::thread loader ([&] {
        while (! done.load())
        {
            slot.collectRetired();
            collections.fetch_add (1);
        }
    });
    while (collections.load() == 0)
        std::this_thread::yield();

    int missed = 0;
    for (int round = 0; round < 20000; ++round)
    {
        slot.publish (std::make_unique<int> (round), [] (int&, int) {});
        if (! slot.takeOver (HandOverSlot<int>::LockTry::untilFree) || *slot.getActive() != round)
            ++missed;
    }
    done.store (true);
    loader.join();
    EXPECT_EQ (missed, 0);
}

namespace
{
/** An object whose freeing is seen from other threads: it sets its bit in `freed`. */
struct Marked
{
    Marked (int number, std::atomic<unsigned>& freedBits) : id (number), freed (freedBits) {}
    ~Marked() { freed.fetch_or (1u << id); }
    int id;
    std::atomic<unsigned>& freed;
};

constexpr auto untilFree = BackgroundBuilder<int, Marked>::LockTry::untilFree;

/** Waits (at most a few seconds, for a loaded machine) until `done` holds. */
template <typename Condition>
bool eventually (Condition done)
{
    for (int i = 0; i < 5000 && ! done(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return done();
}
} // namespace

TEST (BackgroundBuilder, RequestsFoldIntoTheNewestAndAnOvertakenBuildIsNeverPublished)
{
    // The build of 1 and of 5 waits until the test lets it finish; a request for what was built
    // last builds nothing (as a loader asked again for the bank it just loaded).
    std::atomic<unsigned> freed { 0 }, builtBits { 0 };
    std::atomic<int> started { 0 }, finish { 0 };
    int last = 0; // builder side
    BackgroundBuilder<int, Marked> builder;
    builder.start ([&] (const int& request, NoPreparation) -> std::unique_ptr<Marked> {
        if (std::exchange (last, request) == request)
            return nullptr;
        builtBits.fetch_or (1u << request);
        if (request == 1 || request == 5)
        {
            started.store (request);
            while (finish.load() != request)
                std::this_thread::yield();
        }
        return std::make_unique<Marked> (request, freed);
    });

    builder.request (1);
    ASSERT_TRUE (eventually ([&] { return started.load() == 1; }));
    builder.request (2); // overtaken by 3 before the builder takes it
    builder.request (3);
    finish.store (1);
    builder.waitOffline();

    EXPECT_TRUE (builder.isIdle());
    EXPECT_EQ (builtBits.load(), (1u << 1) | (1u << 3));
    EXPECT_EQ (freed.load(), 1u << 1) << "1 was built for nobody and freed unpublished";
    ASSERT_TRUE (builder.takeOver (untilFree));
    EXPECT_EQ (builder.getActive()->id, 3);
    EXPECT_FALSE (builder.hasPending());

    // Asked again for what it is building: the build is published.
    builder.request (5);
    ASSERT_TRUE (eventually ([&] { return started.load() == 5; }));
    builder.request (5);
    finish.store (5);
    builder.waitOffline();
    ASSERT_TRUE (builder.takeOver (untilFree));
    EXPECT_EQ (builder.getActive()->id, 5);
}

TEST (BackgroundBuilder, WhatTheAudioSideLetsGoIsFreedWithoutAnotherRequest)
{
    std::atomic<unsigned> freed { 0 };
    BackgroundBuilder<int, Marked> builder;
    builder.start ([&] (const int& request, NoPreparation) { return std::make_unique<Marked> (request, freed); });

    builder.request (1);
    builder.waitOffline();
    ASSERT_TRUE (builder.takeOverHoldingRetired (untilFree));
    builder.request (2);
    builder.waitOffline();
    ASSERT_TRUE (builder.takeOverHoldingRetired (untilFree));
    EXPECT_EQ (builder.getRetired()->id, 1);

    // Held while the audio side still runs it (a fade): never freed.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (freed.load(), 0u);

    // Given up: the builder frees it with nothing more asked of it.
    builder.releaseRetired();
    EXPECT_TRUE (eventually ([&] { return freed.load() == (1u << 1); }));
    EXPECT_EQ (builder.getActive()->id, 2);

    builder.stop();
    EXPECT_EQ (freed.load(), 1u << 1) << "the active object stays the owner's until the builder goes";
}

TEST (BackgroundBuilder, ObjectsAreBuiltForThePreparationInForceAndAPreparationInstallsTheNewest)
{
    struct Sized
    {
        int id = 0;
        int builtFor = 0;
        std::vector<int> preparedFor; // every preparation the slot made it ready for, in order
    };
    BackgroundBuilder<int, Sized, int> builder;
    builder.start ([] (const int& request, const int& block) { return std::make_unique<Sized> (Sized { request, block, {} }); });
    const auto prepare = [] (Sized& sized, const int& block) { sized.preparedFor.push_back (block); };
    constexpr auto untilFreeHere = decltype (builder)::LockTry::untilFree;

    // Built before the audio side is prepared; the first preparation installs it, made ready.
    builder.request (1);
    builder.waitOffline();
    builder.prepare (64, prepare);
    ASSERT_NE (builder.getActive(), nullptr) << "installed without a take-over";
    EXPECT_EQ (builder.getActive()->id, 1);
    EXPECT_EQ (builder.getActive()->preparedFor, std::vector<int> ({ 64 }));
    EXPECT_EQ (builder.getPreparation(), 64);

    // Later builds are for the preparation in force.
    builder.request (2);
    builder.waitOffline();
    ASSERT_TRUE (builder.takeOver (untilFreeHere));
    EXPECT_EQ (builder.getActive()->builtFor, 64);

    // A request made just before another preparation is installed by it and made ready for it,
    // whether the builder thread or the preparing one built it.
    builder.request (3);
    builder.prepare (256, prepare);
    EXPECT_EQ (builder.getActive()->id, 3);
    EXPECT_FALSE (builder.hasPending());
    EXPECT_EQ (builder.getActive()->preparedFor, std::vector<int> ({ 256 }));
}
