// A host deleting a plug-in on a thread of its own while the plug-in's message thread runs (every
// LV2 host on Linux: the plug-in runs a message thread of its own): a callback under way on the
// message thread is finished before anything of the plug-in is destroyed.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if KESTRUNE_TEST_GUITAR
#include "guitar/plugin/GuitarProcessor.h"
#define TEARDOWN GuitarTeardown
using Processor = GuitarProcessor;
#else
#include "amp/plugin/PluginProcessor.h"
#define TEARDOWN EffectTeardown
using Processor = KestruneProcessor;
#endif

namespace
{
/** The message thread moved to a thread of its own for the object's life, then back. */
class OwnMessageThread
{
public:
    OwnMessageThread()
    {
        thread = std::thread ([this] {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            started.store (true);
            while (running.load())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        });
        while (! started.load())
            std::this_thread::yield();
    }

    ~OwnMessageThread()
    {
        running.store (false);
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

private:
    std::atomic<bool> started { false }, running { true };
    std::thread thread;
};
} // namespace

TEST (TEARDOWN, DeletingOffTheMessageThreadWaitsForTheCallbackUnderWay)
{
    const OwnMessageThread messageThread;
    auto processor = std::make_unique<Processor>(); // the host instantiates on its own thread too

    std::atomic<bool> entered { false }, finished { false };
    juce::MessageManager::callAsync ([&entered, &finished, p = processor.get()] {
        entered.store (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        // Still at work in the plug-in, as the parameter tree's timer would be.
        for (auto* parameter : p->getParameters())
            (void) parameter->getValue();
        (void) p->getCurrentProgram();
        finished.store (true);
    });
    while (! entered.load())
        std::this_thread::yield();

    processor.reset();
    EXPECT_TRUE (finished.load()) << "the plug-in was deleted while the message thread was still in it";
}
