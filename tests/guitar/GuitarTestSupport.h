#pragma once

// What the guitar processor's tests share: a small sample library on disk, waiting for the loader,
// setting parameters as a host does, and rendering notes in blocks.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "guitar/plugin/GuitarProcessor.h"
#include "guitar/plugin/SampleBankLoader.h"
#include "guitar/ToneBank.h"

namespace guitartest
{
inline void runMessageLoop()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** A sample library with a few notes per pickup: exact pitch, a timbre of its own per pickup (more
    upper harmonics towards the bridge). KESTRUNE_LIBRARY points at it while the object lives. */
class GuitarLibrary
{
public:
    static constexpr int frets = 3;
    static constexpr int frames = 24000;

    explicit GuitarLibrary (std::vector<int> pickups = { 0, 1, 2, 3, 4 })
    {
        root.createDirectory();
        const char* previous = std::getenv ("KESTRUNE_LIBRARY");
        previousLibrary = previous != nullptr ? juce::String (previous) : juce::String();
        setenv ("KESTRUNE_LIBRARY", root.getFullPathName().toRawUTF8(), 1);
        for (int p : pickups)
            writePickup (p);
    }

    ~GuitarLibrary()
    {
        setenv ("KESTRUNE_LIBRARY", previousLibrary.toRawUTF8(), 1);
        root.deleteRecursively();
    }

    juce::File pickupFolder (int p) const
    {
        return root.getChildFile ("guitar/egfxset").getChildFile (guitar::pickups[(size_t) p].folder);
    }

    void writePickup (int p) const
    {
        writeToneBank (pickupFolder (p), frets, frames, 12000.0, 0.15 * (p + 1));
    }

    juce::File root = juce::File::createTempFile ("guitar-library");

private:
    juce::String previousLibrary;
};

/** Waits (briefly) until the loader has finished with what was asked of it. */
inline bool waitForLoader (const GuitarProcessor& processor, int pickup)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (processor.getLoadedPickup() == pickup && ! processor.isLoaderBusy())
            return true;
        juce::Thread::sleep (2);
    }
    return false;
}

inline void setParameter (GuitarProcessor& processor, guitar::Parameters::Index p, float value)
{
    auto* parameter = processor.apvts.getParameter (guitar::Parameters::idOf (p));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float value (GuitarProcessor& processor, guitar::Parameters::Index p)
{
    return processor.apvts.getRawParameterValue (guitar::Parameters::idOf (p))->load();
}

/** Renders `total` samples in blocks of `blockSize` with the note-ons and offs of `events`
    (sample position, note, velocity; velocity 0 = note off), returning the left channel. */
struct NoteEvent
{
    int position, note, velocity;
};

inline std::vector<float> render (GuitarProcessor& processor, const std::vector<NoteEvent>& events, int total, int blockSize)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        buffer.setSize (2, n, false, false, true);
        juce::MidiBuffer midi;
        for (const auto& e : events)
            if (e.position >= start && e.position < start + n)
                midi.addEvent (e.velocity > 0 ? juce::MidiMessage::noteOn (1, e.note, (juce::uint8) e.velocity)
                                              : juce::MidiMessage::noteOff (1, e.note),
                               e.position - start);
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    return out;
}

inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}
} // namespace guitartest
