#pragma once

// An audio thread for concurrency tests: runs a mono model on 64-frame blocks without pause while
// the test changes it from its own thread.

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "ModelFixtures.h"

namespace testing_support
{
template <typename Model>
class BackgroundAudio
{
public:
    explicit BackgroundAudio (Model& modelToRun) : model (modelToRun), thread ([this] { run(); }) {}
    ~BackgroundAudio() { stop(); }

    long blocks() const { return blocksDone.load(); }

    /** Returns once the audio thread has processed `count` more blocks. */
    void waitForBlocks (long count) const
    {
        const long target = blocksDone.load() + count;
        while (blocksDone.load() < target)
            std::this_thread::yield();
    }

    /** Stops the thread; true when every output sample was finite. */
    bool stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        return allFinite.load();
    }

private:
    void run()
    {
        std::vector<float> x = randomWeights (64, 1), y (64);
        float* in[] = { x.data() };
        float* out[] = { y.data() };
        while (! stopping.load())
        {
            model.process (in, out, 64);
            for (float v : y)
                if (! std::isfinite (v))
                    allFinite = false;
            ++blocksDone;
        }
    }

    Model& model;
    std::atomic<bool> stopping { false };
    std::atomic<long> blocksDone { 0 };
    std::atomic<bool> allFinite { true };
    std::thread thread;
};
} // namespace testing_support
