#include "amp/dsp/CabinetStage.h"

#include <algorithm>

CabinetStage::CabinetStage()
{
    engines.start (build);
}

CabinetStage::~CabinetStage()
{
    engines.stop();
}

//==============================================================================
void CabinetStage::queue (const juce::File& file)
{
    engines.request (file);
    loaded.store (true);
}

std::unique_ptr<CabinetEngine> CabinetStage::build (const juce::File& file, const Preparation& preparation)
{
    // The file was read when it was loaded; read again here with the same door and limits, a file
    // changed since then that no longer passes leaves the engine running what it runs.
    std::string problem;
    auto response = CabinetResponse::read (file, problem);
    if (! problem.empty())
        return {};
    auto engine = std::make_unique<CabinetEngine> (std::make_shared<const CabinetResponse> (std::move (response)));
    if (preparation.block > 0)
        engine->prepare (preparation.rate, preparation.block);
    return engine;
}

void CabinetStage::prepare (double sampleRate, int maxBlock)
{
    maxBlock = std::max (maxBlock, 1);
    // Audio is stopped: the old engine of a fade is no longer run, so the builder may free it.
    endFade();

    // A file queued and not yet read is read here, for the new rate and block. A response the
    // engine refuses (or memory running out) retires the engine: the stage then passes the signal
    // through.
    engines.prepare ({ sampleRate, maxBlock },
                     [] (CabinetEngine& engine, const Preparation& preparation) { engine.prepare (preparation.rate, preparation.block); });

    crossfade.prepare (sampleRate, maxBlock);
    fading = false;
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
        if (! engines.isIdle() || engines.hasPending())
        {
            endFade();
            engines.waitOffline();
            engines.takeOver (Engines::LockTry::untilFree);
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
    const int runBlock = engines.getPreparation().block;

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
