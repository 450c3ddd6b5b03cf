#include "amp/CabinetStage.h"

void CabinetStage::queue (const juce::File& file)
{
    {
        const juce::SpinLock::ScopedLockType lock (mailboxLock);
        mailboxFile = file;
        mailboxFresh.store (true);
    }

    loaded.store (true);
    needsPrepare.store (true);
}

void CabinetStage::prepare (double sampleRate, int maxBlock)
{
    takeOverQueuedFile (true);
    spec = { sampleRate, (juce::uint32) maxBlock, 1 };
    needsPrepare.store (false);
    engine.prepare (spec);
}

void CabinetStage::beginBlock (bool offline) noexcept
{
    if (offline)
    {
        if (needsPrepare.exchange (false))
        {
            takeOverQueuedFile (true);
            engine.prepare (spec);
        }
    }
    else
    {
        takeOverQueuedFile (false);
    }
}

void CabinetStage::process (float* samples, int n) noexcept
{
    float* channels[1] = { samples };
    juce::dsp::AudioBlock<float> block (channels, 1, (size_t) n);
    engine.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void CabinetStage::takeOverQueuedFile (bool waitForLock) noexcept
{
    if (! mailboxFresh.load())
        return;

    const auto handOver = [this]
    {
        if (mailboxFresh.load())
        {
            // Called under the mailbox lock, so the mailbox keeps its reference to the path while
            // the engine takes its own: nothing is freed here.
            engine.loadImpulseResponse (mailboxFile, juce::dsp::Convolution::Stereo::no,
                                        juce::dsp::Convolution::Trim::yes, 0,
                                        juce::dsp::Convolution::Normalise::yes);
            mailboxFresh.store (false);
        }
    };

    if (waitForLock)
    {
        const juce::SpinLock::ScopedLockType lock (mailboxLock);
        handOver();
    }
    else
    {
        const juce::SpinLock::ScopedTryLockType lock (mailboxLock);
        if (lock.isLocked())
            handOver();
    }
}
