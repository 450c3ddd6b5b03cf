#include "amp/CabinetStage.h"

#include <algorithm>
#include <chrono>

namespace
{
void prepareEngine (CabinetEngine& engine, double rate, int block) { engine.prepare (rate, block); }
} // namespace

CabinetStage::CabinetStage() : builder ([this] { builderLoop(); }) {}

CabinetStage::~CabinetStage()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();
    builder.join();
}

//==============================================================================
void CabinetStage::queue (const juce::File& file)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        mailboxFile = file;
        mailboxFresh = true;
        requested.fetch_add (1);
    }
    wake.notify_all();
    loaded.store (true);
}

void CabinetStage::publish (std::shared_ptr<const CabinetResponse> response)
{
    engines.publish (std::make_unique<CabinetEngine> (std::move (response)), [this] (CabinetEngine& engine, int) {
        // The rate and block change only under `buildMutex`, which the caller holds.
        double rate = 0.0;
        int block = 0;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            rate = preparedRate;
            block = preparedBlock;
        }
        prepareEngine (engine, rate, block);
    });
}

void CabinetStage::builderLoop()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        wake.wait (lock, [this] { return stopping || mailboxFresh; });
        if (stopping)
            return;
        lock.unlock();

        {
            const std::lock_guard<std::mutex> build (buildMutex);
            lock.lock();
            if (! mailboxFresh)
                continue; // `prepare` took the file over
            const auto file = mailboxFile;
            const auto request = requested.load();
            mailboxFresh = false;
            lock.unlock();

            try
            {
                publish (std::make_shared<const CabinetResponse> (CabinetResponse::read (file)));
            }
            catch (...)
            {
                // Out of memory: the stage keeps its last response.
            }

            // An engine published while the audio thread still fades from the one before waits
            // for the fade to end; the one the fade let go is freed here, and then the audio
            // thread can take the new one over.
            lock.lock();
            while (engines.isRetiredHeld() && ! stopping)
                wake.wait_for (lock, std::chrono::milliseconds (2));
            lock.unlock();
            engines.collectRetired();

            completed.store (std::max (completed.load(), request));
            lock.lock();
        }
    }
}

void CabinetStage::prepare (double sampleRate, int maxBlock)
{
    maxBlock = std::max (maxBlock, 1);
    // Audio is stopped: the old engine of a fade is no longer run, so the builder may free it.
    endFade();
    const std::lock_guard<std::mutex> build (buildMutex);

    juce::File file;
    bool fresh = false;
    uint64_t request = 0;
    int key = 0;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        preparedRate = sampleRate;
        preparedBlock = maxBlock;
        key = ++preparation;
        fresh = std::exchange (mailboxFresh, false);
        file = mailboxFile;
        request = requested.load();
    }

    try
    {
        if (fresh)
            publish (std::make_shared<const CabinetResponse> (CabinetResponse::read (file)));
    }
    catch (...)
    {
        // Out of memory: the stage keeps its last response.
    }

    // A response the engine refuses (or memory running out) retires the engine: the stage then
    // passes the signal through.
    engines.settle (key, [sampleRate, maxBlock] (CabinetEngine& engine, int) { prepareEngine (engine, sampleRate, maxBlock); });
    completed.store (std::max (completed.load(), request));

    crossfade.prepare (sampleRate, maxBlock);
    fading = false;
    runBlock = maxBlock;
}

void CabinetStage::endFade() noexcept
{
    crossfade.stop();
    if (fading)
        engines.releaseRetired();
    fading = false;
}

void CabinetStage::reset() noexcept
{
    endFade();
    if (auto* active = engines.getActive())
        active->clear();
}

void CabinetStage::beginBlock (bool offline) noexcept
{
    if (offline)
    {
        // The render waits for every file queued so far, then switches without a fade.
        if (completed.load() < requested.load() || engines.hasPending())
        {
            endFade();
            while (completed.load() < requested.load())
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            engines.takeOver();
        }
        return;
    }

    if (fading && ! crossfade.isRunning())
        endFade();
    if (fading)
        return; // one fade at a time, as the framework does

    if (engines.takeOverHoldingRetired())
    {
        // The old response (or the plain signal, before the first) fades out over 50 ms.
        fading = true;
        crossfade.start();
    }
}

void CabinetStage::process (float* samples, int n) noexcept
{
    CabinetEngine* const active = engines.getActive();
    CabinetEngine* const old = fading ? engines.getRetired() : nullptr;

    // Never more than the engines were sized for: a longer block runs in pieces.
    for (int done = 0; done < n && runBlock > 0;)
    {
        const int m = std::min (n - done, runBlock);
        float* x = samples + done;
        if (crossfade.isRunning())
        {
            crossfade.process (
                x, m,
                [old] (float* in, float* out, int count) {
                    if (old != nullptr)
                        old->process (in, out, count);
                    else
                        std::copy_n (in, count, out);
                },
                [active] (float* io, int count) {
                    if (active != nullptr)
                        active->process (io, io, count);
                });
        }
        else if (active != nullptr)
        {
            active->process (x, x, m);
        }
        done += m;
    }
}
