// A host working on a thread of its own while the plug-in's message thread runs (every LV2 host on
// Linux, and a VST3 host before it opens an editor: the plug-in runs a message thread of its own).
// Deleting the plug-in waits for a callback under way on the message thread; properties set on the
// host's thread never meet the framework writing parameter values into the state on the message
// thread (ThreadSanitizer watches the second case).

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if KESTRUNE_TEST_GUITAR
#include "guitar/plugin/GuitarProcessor.h"
#define HOST_THREAD GuitarHostThread
using Processor = GuitarProcessor;
#else
#include "amp/plugin/PluginProcessor.h"
#define HOST_THREAD EffectHostThread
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

TEST (HOST_THREAD, DeletingOffTheMessageThreadWaitsForTheCallbackUnderWay)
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

TEST (HOST_THREAD, PropertiesSetWhileTheFrameworkWritesParameterValuesAreKept)
{
    const OwnMessageThread messageThread;
    auto processor = std::make_unique<Processor>();
    auto* parameter = processor->getParameters()[0];

    // The parameter tree's timer writes changed values into the state on the message thread, a few
    // times a second, while this thread (the host's) sets properties of the same state.
    int width = 600;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (700);
    for (int n = 0; std::chrono::steady_clock::now() < until; ++n)
    {
        parameter->setValueNotifyingHost (n % 2 == 0 ? 0.25f : 0.75f);
        width = 600 + n % 400;
        processor->setStateProperty (StateFormat::Keys::windowWidth, width);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute (StateFormat::Keys::windowWidth), width);
    processor.reset();
}
