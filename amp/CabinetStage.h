#pragma once

// The cabinet stage: an impulse response run by the framework's convolution engine, and the mailbox
// through which a loading thread hands it a new response file.

#include <atomic>

#include <juce_dsp/juce_dsp.h>

#include "amp/ModelRate.h"

/** Threads:
    - `queue` and `clear`: loading threads (never the audio thread). `queue` only stores the file;
      the engine's own loader thread reads it later.
    - `prepare`, `reset`, `release`: the host's preparing thread, audio stopped. They allocate.
    - `beginBlock`, `process`: the audio thread; no allocation, no waiting (except offline, where the
      render may wait for a response queued since the last block, so it is heard from this block on). */
class CabinetStage
{
public:
    /** Queues a response file (already checked readable) and switches the stage on. */
    void queue (const juce::File& file);

    /** Switches the stage off; the engine keeps its last response. */
    void clear() noexcept { loaded.store (false); }

    /** An impulse response was queued and the stage runs (when its switch is on). */
    bool isLoaded() const noexcept { return loaded.load(); }

    void prepare (double sampleRate, int maxBlock);
    /** Clears the engine's processing state. */
    void reset() noexcept { engine.reset(); }

    /** Start of a block: hands a queued file to the engine (offline: installs it synchronously). */
    void beginBlock (bool offline) noexcept;

    /** Runs the response over `n` (at most the prepared block) mono samples in place. */
    void process (float* samples, int n) noexcept;

private:
    void takeOverQueuedFile (bool waitForLock) noexcept;

    // Zero latency: the head (the host block) is uniformly partitioned, the rest in 2048-sample
    // partitions, the fastest setting measured for cabinet-length responses (bench/amp/CabinetBench).
    juce::dsp::Convolution engine { juce::dsp::Convolution::NonUniform { 2048 } };
    std::atomic<bool> loaded { false };
    std::atomic<bool> needsPrepare { false };
    juce::dsp::ProcessSpec spec { modelRate, 16, 1 };

    /** The engine takes new responses only in step with its processing, so a loading thread leaves
        the file here and the audio thread passes it on. */
    juce::SpinLock mailboxLock;
    juce::File mailboxFile;
    std::atomic<bool> mailboxFresh { false };
};
