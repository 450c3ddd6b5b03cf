// The guitar's MIDI playing logic driving a real engine with a synthetic sine bank: timing inside
// blocks, folding, strums, lead lines, pedal, wheels and all-notes-off.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "EngineProbe.h"
#include "SyntheticBank.h"
#include "guitar/dsp/Engine.h"
#include "guitar/dsp/MidiPlayer.h"
#include "support/AllocationCounter.h"

using guitar::Engine;
using guitar::MidiPlayer;
using guitar_testing::sharedBank;

namespace
{
struct Guitar
{
    Engine engine;
    MidiPlayer player { engine };

    explicit Guitar (Engine::Mode mode = Engine::Mode::lead, Engine::Legato legato = Engine::Legato::bend)
    {
        engine.setBank (&sharedBank());
        settings().mode = mode;
        settings().legato = legato;
        settings().vibDepth = 0.0f;
    }

    /** The engine's settings, changed in place. */
    Engine::Settings& settings() { return guitar::EngineProbe::settings (engine); }

    void send (const juce::MidiMessage& m) { player.handleMessage (m.getRawData(), m.getRawDataSize()); }
    void on (int note, int velocity = 100) { send (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity)); }
    void off (int note) { send (juce::MidiMessage::noteOff (1, note)); }
    void pedal (bool down) { send (juce::MidiMessage::controllerEvent (1, 64, down ? 127 : 0)); }

    void run (int samples)
    {
        std::vector<float> out ((size_t) samples);
        engine.render (out.data(), samples, player.touch());
    }

    /** The held voice playing `note` (the one a key stands behind), or null. */
    const guitar::Voice* held (int note)
    {
        for (auto& v : engine.getVoices())
            if (v.active && v.held && v.note == note)
                return &v;
        return nullptr;
    }

    int active() const
    {
        return (int) std::count_if (engine.getVoices().begin(), engine.getVoices().end(), [] (const auto& v) { return v.active; });
    }

    /** The lead voice, or null. */
    const guitar::Voice* lead() const
    {
        const int index = engine.leadVoice (player.getLeadNote());
        return index >= 0 ? &engine.getVoice (index) : nullptr;
    }
};

float releaseStepFor (double ms) { return (float) (1.0 / (ms * 48.0)); }

// A timeline of events in absolute samples, rendered in blocks of `block` samples as a host would.
std::vector<float> renderTimeline (Engine::Mode mode, const std::vector<std::pair<int, juce::MidiMessage>>& events,
                                   int total, int block)
{
    Guitar g (mode);
    g.settings().vibDepth = 40.0f;
    g.settings().vibDelay = 50.0f;
    g.settings().mute = 0.2f;
    g.settings().tone = 0.7f;
    g.settings().strum = 7.5f;
    std::vector<float> out ((size_t) total);
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        juce::MidiBuffer midi;
        for (const auto& [time, message] : events)
            if (time >= start && time < start + n)
                midi.addEvent (message, time - start);
        g.player.process (midi, out.data() + start, n);
    }
    return out;
}
} // namespace

TEST (GuitarMidi, FoldsNotesIntoTheGuitarsRange)
{
    const std::pair<int, int> cases[] = { { 30, 42 }, { 27, 51 }, { 0, 48 }, { 39, 51 }, { 40, 40 }, { 86, 86 }, { 87, 75 }, { 88, 76 }, { 100, 76 }, { 127, 79 }, { 255, 75 } };
    for (const auto& [note, folded] : cases)
        EXPECT_EQ (MidiPlayer::foldNote (note), folded) << note;

    // Note-offs fold the same way, so a key outside the range stops what it started.
    Guitar g;
    g.on (100);
    ASSERT_NE (g.held (76), nullptr);
    g.off (100);
    EXPECT_EQ (g.held (76), nullptr);
    EXPECT_EQ (g.player.getLeadNote(), -1);
}

TEST (GuitarMidi, SameMidiGivesTheSameAudioWhateverTheBlockSize)
{
    using M = juce::MidiMessage;
    const std::vector<std::pair<int, M>> lead = {
        { 0, M::noteOn (1, 60, (juce::uint8) 100) },
        { 3000, M::noteOn (1, 62, (juce::uint8) 90) },
        { 3001, M::pitchWheel (1, 12000) },
        { 9000, M::noteOff (1, 62) },
        { 9000, M::controllerEvent (1, 1, 90) },
        { 12000, M::noteOn (1, 67, (juce::uint8) 80) },
        { 14000, M::controllerEvent (1, 64, 127) },
        { 15500, M::noteOff (1, 67) },
        { 15500, M::noteOff (1, 60) },
        { 16000, M::pitchWheel (1, 8192) },
        { 20000, M::controllerEvent (1, 64, 0) },
        { 21111, M::noteOn (1, 45, (juce::uint8) 127) },
        { 30000, M::controllerEvent (1, 123, 0) },
    };
    const std::vector<std::pair<int, M>> chords = {
        { 10, M::noteOn (1, 48, (juce::uint8) 100) },
        { 10, M::noteOn (1, 52, (juce::uint8) 90) },
        { 11, M::noteOn (1, 55, (juce::uint8) 80) },
        { 130, M::noteOn (1, 60, (juce::uint8) 70) },
        { 200, M::noteOn (1, 64, (juce::uint8) 60) },
        { 8000, M::controllerEvent (1, 64, 100) },
        { 9000, M::noteOff (1, 48) },
        { 9000, M::noteOff (1, 52) },
        { 9500, M::noteOn (1, 43, (juce::uint8) 110) },
        { 9600, M::noteOn (1, 47, (juce::uint8) 110) },
        { 12000, M::pitchWheel (1, 2000) },
        { 15000, M::controllerEvent (1, 64, 10) },
        { 18000, M::noteOff (1, 43) },
        { 26000, M::controllerEvent (1, 120, 0) },
    };

    for (const auto& [mode, events] : { std::pair { Engine::Mode::lead, lead }, std::pair { Engine::Mode::chords, chords } })
    {
        const auto whole = renderTimeline (mode, events, 34000, 512);
        const auto small = renderTimeline (mode, events, 34000, 37);
        EXPECT_GT (*std::max_element (whole.begin(), whole.end()), 0.1f);
        EXPECT_EQ (whole, small);
    }
}

TEST (GuitarMidi, EventsActAtTheirSamplePosition)
{
    Guitar g;
    std::vector<float> out (100);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 40);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 40); // replaces 60 at the same sample
    g.player.process (midi, out.data(), 100);
    EXPECT_TRUE (std::all_of (out.begin(), out.begin() + 41, [] (float x) { return x == 0.0f; }));
    ASSERT_NE (g.held (64), nullptr);
    EXPECT_EQ (g.held (64)->startClock, 40);
    EXPECT_EQ (g.engine.getClock(), 100);

    // Beyond the block: after all of it; before it: before the first sample.
    Guitar late (Engine::Mode::chords), early (Engine::Mode::chords);
    juce::MidiBuffer lateMidi, earlyMidi;
    lateMidi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 500);
    earlyMidi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), -5);
    late.player.process (lateMidi, out.data(), 100);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return x == 0.0f; }));
    EXPECT_EQ (late.held (60)->startClock, 100);
    early.player.process (earlyMidi, out.data(), 100);
    EXPECT_EQ (early.held (60)->startClock, 0);
    EXPECT_EQ (early.held (60)->age, 100.0);
}

TEST (GuitarMidi, ChordNotesStrum)
{
    Guitar g (Engine::Mode::chords);
    g.settings().strum = 10.0f;
    g.run (1000);

    const auto delayOf = [&] (int note) { return g.held (note)->startDelay; };
    g.on (48);
    g.on (52);
    g.on (55);
    EXPECT_EQ (delayOf (48), 0);
    EXPECT_EQ (delayOf (52), 480);
    EXPECT_EQ (delayOf (55), 960);

    // Each note-on within 3 ms of the one before continues the strum; 4 ms later a new one starts.
    g.run (144);
    g.on (60);
    EXPECT_EQ (delayOf (60), 3 * 480);
    g.run (192);
    g.on (64);
    EXPECT_EQ (delayOf (64), 0);

    // Striking a sounding note again releases it over 10 ms.
    auto* first = g.held (64);
    g.run (300);
    g.on (64);
    EXPECT_FALSE (first->held);
    EXPECT_FLOAT_EQ (first->releaseStep, releaseStepFor (10.0));
}

TEST (GuitarMidi, LongChainsOfNoteOnsKeepSaneStrumDelays)
{
    Guitar g (Engine::Mode::chords);
    g.settings().strum = 40.0f; // 1920 samples per note
    g.run (10);

    const int maxDelay = (int) (MidiPlayer::maxStrumDelaySeconds * 48000.0);
    for (int k = 0; k < 1500; ++k)
    {
        g.on (52);
        const int delay = g.held (52)->startDelay;
        const auto exact = (int64_t) (48000.0 * (40.0 * k * 0.001));
        ASSERT_EQ (delay, std::min (exact, (int64_t) maxDelay)) << k;
    }
    // A chord of every distinct note at the widest strum keeps its exact spacing.
    EXPECT_GE (maxDelay, (guitar::numNotes - 1) * 1920);
}

TEST (GuitarMidi, LeadOverlapsGlideOrRepick)
{
    struct Case
    {
        Engine::Legato legato;
        int second;
        bool glides;
        float target;
        int length; // samples of the glide to the second note
        bool glidesBack; // on releasing the second note while 60 is held
    };
    const auto bend = Engine::Legato::bend, slide = Engine::Legato::slide, hammer = Engine::Legato::hammerOn;
    // bendTime 100 ms: 4800 samples; slides take 0.7 of it, glides back 0.8.
    const Case cases[] = {
        { bend, 62, true, 2.0f, 4800, true },
        { bend, 63, true, 3.0f, 4800, true },
        { bend, 64, false, 0, 0, false },
        { bend, 59, false, 0, 0, false },
        { slide, 65, true, 5.0f, 3360, true },
        { slide, 55, true, -5.0f, 3360, true },
        { slide, 66, false, 0, 0, false },
        { hammer, 62, false, 0, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "legato " << (int) c.legato << ", 60 then " << c.second);
        Guitar g (Engine::Mode::lead, c.legato);
        g.settings().bendTime = 100.0f;
        g.on (60);
        auto* first = g.held (60);
        ASSERT_NE (first, nullptr);
        g.run (1000);

        g.on (c.second, 100);
        EXPECT_EQ (g.player.getLeadNote(), c.second);
        auto* lead = g.lead();
        ASSERT_NE (lead, nullptr);
        if (c.glides)
        {
            EXPECT_EQ (lead, first);
            EXPECT_EQ (g.active(), 1);
            EXPECT_EQ (lead->bendTarget, c.target);
            EXPECT_EQ (lead->bendLength, c.length);
            EXPECT_EQ (lead->bendLeft, c.length);
        }
        else
        {
            EXPECT_NE (lead, first);
            // 12 ms, or the new voice's 10 ms when it takes the same string.
            EXPECT_FALSE (first->held);
            EXPECT_GE (first->releaseStep, releaseStepFor (12.0));
            EXPECT_EQ (lead->position, 2160.0); // legato: no pick attack
            EXPECT_FLOAT_EQ (lead->fadeStep, 1.0f / 384.0f);
        }

        g.run (1000);
        auto* before = g.lead();
        g.off (c.second);
        EXPECT_EQ (g.player.getLeadNote(), 60);
        lead = g.lead();
        ASSERT_NE (lead, nullptr);
        if (c.glidesBack)
        {
            EXPECT_EQ (lead, before);
            EXPECT_EQ (lead->bendTarget, 0.0f);
            EXPECT_EQ (lead->bendLength, 3840);
        }
        else
        {
            EXPECT_NE (lead, before);
            EXPECT_GE (before->releaseStep, releaseStepFor (12.0));
            EXPECT_EQ (lead->position, 2160.0);
        }
    }
}

TEST (GuitarMidi, BendAndSlideShowOnTheDisplayOverTime)
{
    struct Case
    {
        Engine::Legato legato;
        int second;
        std::vector<std::pair<int, float>> up; // samples after the note-on, displayed bend
        std::vector<std::pair<int, float>> down; // samples after the note-off
    };
    const Case cases[] = {
        // Bend over 4800 samples; the smoothstep is halfway at half time. Back over 3840.
        { Engine::Legato::bend, 62, { { 1, 0.0f }, { 1200, 0.3125f }, { 2400, 1.0f }, { 4800, 2.0f }, { 6000, 2.0f } }, { { 1920, 1.0f }, { 3840, 0.0f } } },
        { Engine::Legato::slide, 64, { { 1680, 2.0f }, { 3360, 4.0f } }, { { 1920, 2.0f }, { 3840, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        Guitar g (Engine::Mode::lead, c.legato);
        g.settings().bendTime = 100.0f;
        g.on (60);
        g.run (500);
        const int string = g.held (60)->string;
        const int fret = g.held (60)->fret;

        g.on (c.second);
        int done = 0;
        for (const auto& [at, bend] : c.up)
        {
            g.run (at - done);
            done = at;
            EXPECT_NEAR (g.engine.displayBend.load(), bend, 1e-4f) << at;
            EXPECT_EQ (g.engine.displayFret[(size_t) string].load(), fret); // the fretted note stays
        }

        g.off (c.second);
        done = 0;
        for (const auto& [at, bend] : c.down)
        {
            g.run (at - done);
            done = at;
            EXPECT_NEAR (g.engine.displayBend.load(), bend, 1e-4f) << at;
        }

        // The pitch wheel adds its own bend, smoothed over about 8 ms.
        g.send (juce::MidiMessage::pitchWheel (1, 16383));
        g.run (4800);
        EXPECT_NEAR (g.engine.displayBend.load(), 2.0f * 8191.0f / 8192.0f, 1e-3f);
    }
}

TEST (GuitarMidi, HammerOnShowsTheNewFretAndNoBend)
{
    Guitar g (Engine::Mode::lead, Engine::Legato::hammerOn);
    g.on (60); // string 3, fret 10
    g.run (500);
    g.on (62); // string 2, fret 7: cheaper than fret 12 on the same string even with its bonus
    g.run (1);
    EXPECT_EQ (g.engine.displayFret[2].load(), 7);
    EXPECT_EQ (g.engine.displayFret[3].load(), 10); // still ringing out over 12 ms
    g.run (500);
    EXPECT_EQ (g.engine.displayFret[3].load(), -1);
    EXPECT_EQ (g.engine.displayBend.load(), 0.0f);

    // Letting go of 62 falls back to the key still held, picked again without an attack.
    g.off (62);
    g.run (1);
    EXPECT_EQ (g.engine.displayFret[3].load(), 10);
    ASSERT_NE (g.held (60), nullptr);
    EXPECT_NEAR (g.held (60)->gain / (0.85f * (0.7f * std::pow (0.7f, 1.3f) + 0.3f)), 1.0f, 0.061f);
}

TEST (GuitarMidi, SustainPedalHoldsNotesUntilItComesUp)
{
    {
        SCOPED_TRACE ("lead");
        Guitar g;
        g.pedal (true);
        g.on (60);
        g.off (60);
        g.run (1000);
        auto* voice = g.held (60);
        ASSERT_NE (voice, nullptr);
        EXPECT_EQ (g.player.getLeadNote(), 60);
        g.pedal (false);
        EXPECT_FALSE (voice->held);
        EXPECT_FLOAT_EQ (voice->releaseStep, releaseStepFor (80.0));
        EXPECT_EQ (g.player.getLeadNote(), -1);
    }
    {
        SCOPED_TRACE ("chords");
        Guitar g (Engine::Mode::chords);
        g.settings().release = 200.0f;
        g.pedal (true);
        g.on (48);
        g.on (52);
        g.on (55);
        // Pressing a key again and again under the pedal keeps it once in the list.
        for (int i = 0; i < 2000; ++i)
        {
            g.off (48);
            g.on (48);
        }
        g.off (48);
        g.off (52);
        EXPECT_EQ (g.player.getSustainedNotes().size(), 2);
        EXPECT_EQ (g.active(), 14);

        g.pedal (false);
        EXPECT_EQ (g.held (48), nullptr);
        EXPECT_EQ (g.held (52), nullptr);
        ASSERT_NE (g.held (55), nullptr); // its key is still down
        EXPECT_TRUE (g.player.getSustainedNotes().empty());
        g.off (55);
        EXPECT_EQ (g.held (55), nullptr);
    }
}

TEST (GuitarMidi, InChordsAKeyStruckAgainUnderThePedalSoundsUntilItsKeyComesUp)
{
    // Pedal down, a key struck, let go and struck again; the pedal comes up while it is held. It
    // sounds exactly as it does without the pedal (the first note has ended by then either way).
    using M = juce::MidiMessage;
    const std::vector<std::pair<int, M>> keys = {
        { 0, M::noteOn (1, 52, (juce::uint8) 100) },
        { 5000, M::noteOff (1, 52) },
        { 10000, M::noteOn (1, 52, (juce::uint8) 100) },
        { 26000, M::noteOff (1, 52) },
    };
    auto pedalled = keys;
    pedalled.insert (pedalled.begin(), { 0, M::controllerEvent (1, 64, 127) });
    pedalled.push_back ({ 15000, M::controllerEvent (1, 64, 0) });

    const auto plain = renderTimeline (Engine::Mode::chords, keys, 30000, 512);
    const auto withPedal = renderTimeline (Engine::Mode::chords, pedalled, 30000, 512);
    const std::vector<float> heldPlain (plain.begin() + 15000, plain.begin() + 26000);
    const std::vector<float> heldPedalled (withPedal.begin() + 15000, withPedal.begin() + 26000);
    EXPECT_GT (*std::max_element (heldPlain.begin(), heldPlain.end()), 0.1f);
    EXPECT_EQ (heldPedalled, heldPlain);
}

TEST (GuitarMidi, AllOffReleasesEverythingButKeepsThePedal)
{
    for (const int controller : { 120, 123 })
    {
        // A lead note held from before the switch to chord mode.
        Guitar g (Engine::Mode::lead);
        g.on (60);
        g.settings().mode = Engine::Mode::chords;
        g.pedal (true);
        g.on (48);
        g.on (52);
        g.off (48);
        ASSERT_EQ (g.player.getLeadNote(), 60);
        g.send (juce::MidiMessage::controllerEvent (1, controller, 0));

        for (const auto& v : g.engine.getVoices())
            if (v.active)
            {
                EXPECT_FALSE (v.held);
                EXPECT_GE (v.releaseStep, releaseStepFor (30.0));
            }
        EXPECT_TRUE (g.player.getHeldNotes().empty());
        EXPECT_TRUE (g.player.getSustainedNotes().empty());
        EXPECT_EQ (g.player.getLeadNote(), -1);
        EXPECT_TRUE (g.player.isPedalDown());

        g.on (55);
        g.off (55);
        EXPECT_NE (g.held (55), nullptr);
        EXPECT_TRUE (g.player.getSustainedNotes().contains (55));
    }
}

TEST (GuitarMidi, BankSwitchAndPrepareForgetTheKeysButNotTheHands)
{
    Guitar g;
    g.on (60);
    g.on (62);
    g.send (juce::MidiMessage::controllerEvent (1, 1, 64));
    g.send (juce::MidiMessage::pitchWheel (1, 12288));
    g.pedal (true);
    const float pitchWheel = g.player.getPitchWheel();
    ASSERT_EQ (pitchWheel, 0.5f);

    for (const bool prepare : { false, true })
    {
        SCOPED_TRACE (prepare ? "prepare" : "bank switch");
        if (prepare)
            g.player.prepare();
        else
            g.player.forgetKeys();
        EXPECT_TRUE (g.player.getHeldNotes().empty());
        EXPECT_TRUE (g.player.getSustainedNotes().empty());
        EXPECT_EQ (g.player.getLeadNote(), -1);
        EXPECT_EQ (g.player.getPitchWheel(), prepare ? 0.0f : pitchWheel);
        EXPECT_EQ (g.player.getModWheel(), 64.0f / 127.0f);
        EXPECT_TRUE (g.player.isPedalDown());
        g.on (55);
        g.settings().mode = Engine::Mode::chords;
        g.off (48);
        g.settings().mode = Engine::Mode::lead;
    }
}

TEST (GuitarMidi, MessagesAreReadOnlyAsFarAsTheyGo)
{
    Guitar g;
    // Velocity 0 is a note-off.
    g.on (60);
    g.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0));
    EXPECT_EQ (g.held (60), nullptr);

    // A truncated note-on followed by more data: the byte after its end must not be taken as its
    // velocity.
    const uint8_t bytes[] = { 0x90, 64, 100 };
    g.player.handleMessage (bytes, 2);
    g.player.handleMessage (bytes, 1);
    g.player.handleMessage (bytes, 0);
    juce::MidiBuffer midi;
    midi.addEvent (bytes, 2, 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 100);
    ASSERT_EQ (midi.getNumEvents(), 2);
    std::vector<float> out (200);
    g.player.process (midi, out.data(), 200);
    EXPECT_EQ (g.held (64), nullptr);
    EXPECT_TRUE (g.player.getHeldNotes().empty());

    // Wheels: the modulation wheel and the pitch wheel's full range.
    g.send (juce::MidiMessage::controllerEvent (1, 1, 127));
    EXPECT_EQ (g.player.getModWheel(), 1.0f);
    g.send (juce::MidiMessage::pitchWheel (1, 0));
    EXPECT_EQ (g.player.getPitchWheel(), -1.0f);
    g.send (juce::MidiMessage::pitchWheel (1, 8192));
    EXPECT_EQ (g.player.getPitchWheel(), 0.0f);

    // Without a bank note-ons are ignored, other messages still act.
    Engine engine;
    guitar::EngineProbe::settings (engine).mode = Engine::Mode::chords;
    MidiPlayer player (engine);
    const uint8_t on[] = { 0x90, 50, 100 }, off[] = { 0x80, 50, 0 }, pedal[] = { 0xb0, 64, 127 };
    player.handleMessage (pedal, 3);
    player.handleMessage (on, 3);
    EXPECT_TRUE (std::none_of (engine.getVoices().begin(), engine.getVoices().end(), [] (const auto& v) { return v.active; }));
    player.handleMessage (off, 3);
    EXPECT_TRUE (player.getSustainedNotes().contains (50));
}

TEST (GuitarMidi, PlayingAllocatesNothing)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    Guitar lead, chords (Engine::Mode::chords);
    juce::MidiBuffer midi;
    // Every key of the keyboard held at once, then wheels, pedal, releases and all off.
    for (int note = 0; note < 128; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), note * 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 400);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 3000), 401);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 402);
    for (int note = 127; note >= 0; --note)
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 500 + note);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 700);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 800);
    std::vector<float> out (1024);

    testing_support::AllocationCounter counter;
    lead.player.process (midi, out.data(), 1024);
    chords.player.process (midi, out.data(), 1024);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
}
