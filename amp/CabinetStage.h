#pragma once

// The cabinet stage: an impulse response run by the runtime's zero-latency partitioned convolution
// (nam::Linear), and the loader that reads response files, brings them to the host's rate and
// hands the finished engine to the audio thread.
//
// A response is prepared as the framework's convolution prepares one (first channel, silence below
// -80 dB trimmed from both ends, resampled by the framework's resampler, normalised to the same
// energy), and a new response fades in over 50 ms while the old one fades out, as there.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "amp/ModelRate.h"

namespace nam
{
class Linear;
}

/** Threads:
    - `queue` and `clear`: loading threads (never the audio thread). `queue` only stores the file;
      the stage's own loader thread reads it later and builds the engine for the prepared rate and
      block.
    - `prepare`: the host's preparing thread, audio stopped; it allocates. `reset`: audio stopped
      or the audio thread; it allocates nothing.
    - `beginBlock`, `process`: the audio thread; no allocation, no waiting, nothing freed (offline,
      the render waits for a response queued since the last block, so it is heard from this block
      on, and for the loader to take the engines it let go). */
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

    /** Builds the engine for this rate and block from the newest response (reading a queued file
        first), and installs it at once. */
    void prepare (double sampleRate, int maxBlock);
    /** Clears the engine's processing state and ends a fade. */
    void reset() noexcept;

    /** Start of a block: takes over an engine the loader finished (offline: waits for a queued
        file's engine and installs it without a fade). */
    void beginBlock (bool offline) noexcept;

    /** Runs the response over `n` (at most the prepared block) mono samples in place. Before any
        response has arrived the stage passes the signal through. */
    void process (float* samples, int n) noexcept;

    /** A response as read and trimmed, at the rate of its file. */
    struct Response
    {
        std::vector<float> taps;
        double sampleRate = 0.0;
    };

    /** Reads the first channel of a response file and trims it as the framework's convolution
        does; an unreadable file gives a unit impulse. */
    static Response readResponse (const juce::File& file);

    /** The taps the engine runs for `response` at `sampleRate`: resampled by the framework's
        resampler when the rates differ, then normalised to the framework's energy (0.125 over the
        root of the summed squares). */
    static std::vector<float> preparedTaps (const Response& response, double sampleRate);

private:
    struct Engine
    {
        std::unique_ptr<nam::Linear> linear;
        ~Engine();
    };

    static std::unique_ptr<Engine> build (const Response& response, double sampleRate, int maxBlock);
    void loaderLoop();
    void collectRetired() noexcept;
    bool retire (std::unique_ptr<Engine>& engine) noexcept;
    void runEngine (Engine& engine, float* input, float* output, int n) noexcept;

    std::atomic<bool> loaded { false };

    // Loader side, under `mutex`: the file waiting to be read, the newest response, and the rate
    // and block the audio side is prepared for.
    std::mutex mutex;
    std::condition_variable wake;
    juce::File mailboxFile;
    bool mailboxFresh = false;
    bool stopping = false;
    std::shared_ptr<const Response> newest;
    double preparedRate = modelRate;
    int preparedBlock = 0;
    // Held by the loader for a whole job (read, build, publish) and by `prepare`, so a preparation
    // never races a half-built engine.
    std::mutex jobMutex;
    std::atomic<uint64_t> requested { 0 }, completed { 0 };

    // Hand-over: the loader leaves a finished engine in `pending`; the audio thread takes it and
    // gives the engine it let go back through `retired`, which the loader frees.
    std::atomic<Engine*> pending { nullptr };
    std::atomic<Engine*> retired { nullptr };

    // Audio side.
    std::unique_ptr<Engine> active, fading;
    juce::LinearSmoothedValue<float> fade;
    std::vector<float> dry, faded, gains;
    int runBlock = 0;

    std::thread loader;
};
