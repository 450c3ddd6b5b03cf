#pragma once

// The cabinet stage: an impulse response run by the runtime's zero-latency partitioned convolution
// (CabinetResponse, CabinetEngine), and a BackgroundBuilder that reads response files, builds
// their engines for the host's rate and block and hands them to the audio thread.
//
// A new response fades in over 50 ms while the old one fades out (Crossfade), as the framework's
// convolution does; offline, a queued response is installed at the start of the next block.

#include <atomic>

#include <juce_core/juce_core.h>

#include "amp/dsp/CabinetResponse.h"
#include "amp/dsp/Crossfade.h"
#include "realtime/BackgroundBuilder.h"

/** Threads:
    - `queue` and `clear`: loading threads (never the audio thread). `queue` only stores the file;
      the builder thread reads it, builds its engine for the prepared rate and block and publishes
      it.
    - `prepare`: the host's preparing thread, audio stopped; it allocates. `reset`: audio stopped
      or the audio thread; it allocates nothing.
    - `beginBlock`, `process`: the audio thread; no allocation, no waiting, nothing freed (offline,
      the render waits for a response queued since the last block, so it is heard from this block
      on). */
class CabinetStage
{
public:
    CabinetStage();
    ~CabinetStage();

    /** Queues a response file (already checked readable) and switches the stage on. */
    void queue (const juce::File& file);

    /** Switches the stage off; the engine keeps its last response. */
    void clear() noexcept { loaded.store (false); }

    /** An impulse response was queued and the stage runs (when its switch is on). */
    bool isLoaded() const noexcept { return loaded.load(); }

    /** Prepares the stage for this rate and block: a queued file not yet read is read here, and
        the newest response's engine is installed at once, built for them. */
    void prepare (double sampleRate, int maxBlock);
    /** Clears the engine's processing state and ends a fade. */
    void reset() noexcept;

    /** Start of a block: takes over an engine the builder finished and starts its fade (offline:
        waits for a queued file's engine and installs it without a fade). */
    void beginBlock (bool offline) noexcept;

    /** Runs the response over `n` (at most the prepared block) mono samples in place. Before any
        response has arrived the stage passes the signal through. */
    void process (float* samples, int n) noexcept;

private:
    /** What engines are built for: the host's rate and largest block (block 0 before the first
        preparation). The builder keeps it. */
    struct Preparation
    {
        double rate = 0.0;
        int block = 0;
        bool operator== (const Preparation&) const = default;
    };

    /** Builder side: reads `file` and builds its engine for `preparation`. */
    static std::unique_ptr<CabinetEngine> build (const juce::File& file, const Preparation& preparation);
    /** Audio side (or audio stopped): ends a fade and gives the old engine up. */
    void endFade() noexcept;

    std::atomic<bool> loaded { false };

    using Engines = BackgroundBuilder<juce::File, CabinetEngine, Preparation>;
    Engines engines;

    // Audio side: the fade from the retired engine (held while it runs) to the active one.
    Crossfade crossfade;
    bool fading = false;
};
