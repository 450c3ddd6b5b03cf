// The guitar voice engine on synthetic sine banks: where notes land on the fretboard, how voices
// are started, stolen, rendered, released and shown to the editor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "EngineProbe.h"
#include "SyntheticBank.h"
#include "guitar/dsp/Engine.h"
#include "support/AllocationCounter.h"
#include "support/Command.h"

using guitar::Engine;
using guitar::EngineProbe;
using guitar_testing::fullBank;
using guitar_testing::sharedBank;

namespace
{
// Renders on from where the engine stands: successive calls are consecutive stretches of the same
// passage, so tests can render one sample at a time or join two results without a gap.
std::vector<float> render (Engine& engine, int n)
{
    std::vector<float> out ((size_t) n);
    engine.render (out.data(), n);
    return out;
}

// Counts a voice that is fading out after a release or still waiting for its strum delay as well;
// only `active` matters here, not `held`.
int activeCount (const Engine& engine)
{
    return (int) std::count_if (engine.getVoices().begin(), engine.getVoices().end(), [] (const auto& v) { return v.active; });
}

// Asking for `held` too skips older voices of the same note that are still dying away, so after a
// repeated start this finds the newest one. The pointer leads into the engine's own voice array;
// null means no held voice plays the note.
const guitar::Voice* voiceFor (const Engine& engine, int note)
{
    for (const auto& v : engine.getVoices())
        if (v.active && v.held && v.note == note)
            return &v;
    return nullptr;
}

// The generator as a guitarist's "random" would be written down: a 32-bit LCG, top 24 bits.
uint32_t lcg (uint32_t x) { return x * 1664525u + 1013904223u; }
// The top 24 bits run from 0 to 16777215, which a float holds exactly. Dividing by 2^23 and
// subtracting 1 gives -1 for the lowest and 0.99999988 for the highest, so the result never
// reaches 1.
float toUnit (uint32_t x) { return (float) (x >> 8) / 8388608.0f - 1.0f; }

// Rising zero crossings of `x` between `from` and `to`, interpolated; returns cycles per sample.
double measuredFrequency (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    // The window has to hold at least two rising crossings, as the result is a quotient of the
    // distance between the first and the last.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from; i + 1 < to; ++i)
    {
        // Taking zero on the left side only counts a sample that is exactly zero once, not for
        // both of its neighbouring pairs.
        if (x[i] <= 0.0f && x[i + 1] > 0.0f)
        {
            // The straight line between the two samples gives the crossing's fraction: from -0.25
            // to 0.75 it is -0.25 / -1.0 = 0.25 of a sample after i.
            const double t = (double) i + (double) x[i] / (double) (x[i] - x[i + 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 whole cycles. The result is a fraction of the sample rate, which
    // the caller multiplies by the rate to get hertz.
    return (crossings - 1) / (last - first);
}
} // namespace

// Places each note with a known hand position and checks string, fret and where the hand ends up.
// String s, fret f sounds the open string's note plus f, with open strings 64, 59, 55, 50, 45, 40
// from string 0 to 5.
TEST (GuitarEngine, ChoosesStringAndFretLikeAHand)
{
    struct Case
    {
        const char* what;
        Engine::Mode mode;
        float hand;
        int note;
        int preferred;
        int expectedString; // -1: nothing starts
        int expectedFret;
        float expectedHand;
    };
    // The expected values fit a hand that covers four frets, from `hand` to `hand` + 3. Fret 9
    // lies within 7 to 10 and leaves the hand alone; fret 5 from hand 1 pulls it to 2, and fret 22
    // pulls it to 19. For note 54 at hand 5, string 3 fret 4 and string 4 fret 9 are both one fret
    // outside, so the higher string wins. An open string does not move the hand.
    const Case cases[] = {
        { "inside the window", Engine::Mode::lead, 7, 64, -1, 2, 9, 7 },
        { "lead avoids the open string", Engine::Mode::lead, 1, 64, -1, 1, 5, 2 },
        { "chords prefer the open string", Engine::Mode::chords, 1, 64, -1, 0, 0, 1 },
        { "equal cost takes the higher string", Engine::Mode::lead, 5, 54, -1, 3, 4, 4 },
        { "preferred string wins by 1.5", Engine::Mode::lead, 7, 65, 1, 1, 6, 6 },
        { "high frets cost extra", Engine::Mode::lead, 19, 76, -1, 1, 17, 17 },
        { "lowest note", Engine::Mode::lead, 7, 40, -1, 5, 0, 7 },
        { "highest note", Engine::Mode::lead, 7, 86, -1, 0, 22, 19 },
        { "below the range", Engine::Mode::lead, 7, 39, -1, -1, 0, 7 },
        { "above the range", Engine::Mode::lead, 7, 87, -1, -1, 0, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Engine engine;
        engine.setBank (&sharedBank());
        EngineProbe::settings (engine).mode = c.mode;
        EngineProbe::hand (engine) = c.hand;
        // Kept to show that a note outside the range draws no random numbers: otherwise a refused
        // note would change the gain and detune of every later one.
        const auto randomBefore = engine.getRandomState();

        engine.start (c.note, 1.0f, Engine::Attack::picked, c.preferred, 0);

        if (c.expectedString < 0)
        {
            EXPECT_EQ (activeCount (engine), 0);
            EXPECT_EQ (engine.getRandomState(), randomBefore);
        }
        else
        {
            ASSERT_EQ (activeCount (engine), 1);
            EXPECT_EQ (EngineProbe::voices (engine)[0].string, c.expectedString);
            EXPECT_EQ (EngineProbe::voices (engine)[0].fret, c.expectedFret);
        }
        // Exact comparison is right here, since the positions are small whole numbers that a float
        // holds exactly.
        EXPECT_EQ (EngineProbe::hand (engine), c.expectedHand);
    }
}

// Pins the limit on both sides: a recording of exactly `minRecordingFrames` counts as not there,
// one frame more is playable. The search then goes on to the next best place, and a note with no
// place left changes nothing.
TEST (GuitarEngine, IgnoresRecordingsTooShortToPlay)
{
    // A bank of its own, because the recordings are cut short below and `sharedBank()` serves the
    // other tests too.
    auto bank = fullBank (6000);
    bank->samples[2][9].resize (guitar::minRecordingFrames); // note 64's best place
    bank->samples[5][0].resize (guitar::minRecordingFrames); // note 40's only place
    bank->samples[1][5].resize (guitar::minRecordingFrames + 1); // just long enough

    Engine engine;
    engine.setBank (bank.get());
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 0);
    ASSERT_EQ (activeCount (engine), 1);
    // With string 2 fret 9 gone, note 64 falls to string 1 fret 5, the one that is a single frame
    // over the limit.
    EXPECT_EQ (EngineProbe::voices (engine)[0].string, 1);

    const auto hand = EngineProbe::hand (engine);
    const auto randomBefore = engine.getRandomState();
    engine.start (40, 1.0f, Engine::Attack::picked, -1, 0);
    // The count stays at 1 for the voice of note 64, which still sounds; note 40 added none.
    EXPECT_EQ (activeCount (engine), 1);
    EXPECT_EQ (EngineProbe::hand (engine), hand);
    EXPECT_EQ (engine.getRandomState(), randomBefore);

    Engine withoutBank;
    withoutBank.start (64, 1.0f, Engine::Attack::picked, -1, 0);
    EXPECT_EQ (activeCount (withoutBank), 0);
}

// Starts the notes from low to high, each choice made with the earlier strings already taken and
// the hand wherever they left it. For open C, 48 is fret 3 of string 4, 52 fret 2 of string 3, 55
// the open string 2, 60 fret 1 of string 1 and 64 the open string 0.
TEST (GuitarEngine, VoicesChordsOnTheFretboard)
{
    struct Chord
    {
        const char* name;
        std::vector<int> notes;
        std::array<int, 6> frets; // per string, high E first; -1 = not played
    };
    const Chord chords[] = {
        { "open C", { 48, 52, 55, 60, 64 }, { 0, 1, 0, 2, 3, -1 } },
        { "open G", { 43, 47, 50, 55, 59, 67 }, { 3, 0, 0, 0, 2, 3 } },
    };

    for (const auto& chord : chords)
    {
        SCOPED_TRACE (chord.name);
        Engine engine;
        engine.setBank (&sharedBank());
        EngineProbe::settings (engine).mode = Engine::Mode::chords;
        EngineProbe::hand (engine) = 1.0f;
        for (const int note : chord.notes)
            engine.start (note, 1.0f, Engine::Attack::picked, -1, 0);

        // The frets are read after a short render, as the editor sees them. 16 samples are far
        // fewer than a 10 ms release takes, so a note that had pushed another off its string would
        // show as a wrong fret.
        render (engine, 16);
        for (int s = 0; s < guitar::numStrings; ++s)
            EXPECT_EQ (engine.displayFret[(size_t) s].load(), chord.frets[(size_t) s]) << "string " << s;
    }
}

// Runs a copy of the generator beside the engine's. Each start must draw exactly two numbers, the
// first for the gain and the second for the detune; an extra draw or a swapped order breaks every
// comparison after it.
TEST (GuitarEngine, StartValuesFollowVelocityAttackAndTheGenerator)
{
    Engine engine;
    engine.setBank (&sharedBank());
    // Must equal the state a new engine starts with, or the first comparison already fails.
    uint32_t expectedState = 0x1234567u;

    struct Case
    {
        float velocity;
        Engine::Attack attack;
        // At velocity 0.5 the power is about 0.406, so the curve gives 0.7 x 0.406 + 0.3 = 0.584.
        // Velocity 0 still sounds at 0.3, and the values 3 and -1 in the table are held to the
        // range 0 to 1.
        float curve; // v^1.3 x 0.7 + 0.3
        float attackGain;
        // In frames of the recording: a legato start skips the first 2160, which is 45 ms at 48
        // kHz, and fades in over 8 ms where a picked one takes 0.5 ms.
        double position;
        double fadeSeconds;
    };
    const Case cases[] = {
        { 1.0f, Engine::Attack::picked, 1.0f, 1.0f, 0.0, 0.0005 },
        { 0.0f, Engine::Attack::picked, 0.3f, 1.0f, 0.0, 0.0005 },
        { 0.5f, Engine::Attack::picked, 0.7f * std::pow (0.5f, 1.3f) + 0.3f, 1.0f, 0.0, 0.0005 },
        { 3.0f, Engine::Attack::picked, 1.0f, 1.0f, 0.0, 0.0005 },
        { -1.0f, Engine::Attack::legato, 0.3f, 0.85f, 2160.0, 0.008 },
    };

    // Many starts, so the generator's state wraps around 2^32 many times.
    for (int round = 0; round < 40; ++round)
    {
        for (const auto& c : cases)
        {
            // Nothing is rendered in this test, so the clock stands still unless it is set; the
            // start has to copy it into `startClock`.
            EngineProbe::clock (engine) = round;
            engine.start (64, c.velocity, c.attack, -1, 0);
            expectedState = lcg (expectedState);
            const float r1 = toUnit (expectedState);
            expectedState = lcg (expectedState);
            const float r2 = toUnit (expectedState);
            // Stops the test at the first mismatch, because the values computed from r1 and r2
            // would mean nothing once the two generators differ.
            ASSERT_EQ (engine.getRandomState(), expectedState);

            const auto& v = *voiceFor (engine, 64);
            // The random part moves the gain by up to 6 percent either way, and the detune below
            // by up to 0.03 semitones, or 3 cents.
            EXPECT_NEAR (v.gain, c.attackGain * c.curve * (1.0f + 0.06f * r1), 1e-6f);
            EXPECT_FLOAT_EQ (v.detune, 0.03f * r2);
            EXPECT_EQ (v.position, c.position);
            // The step is the fade's share per sample: 0.5 ms at 48 kHz is 24 samples, so 1/24; 8
            // ms gives 1/384.
            EXPECT_FLOAT_EQ (v.fadeStep, (float) (1.0 / (c.fadeSeconds * 48000.0)));
            EXPECT_TRUE (v.held);
            EXPECT_EQ (v.startClock, round);
            ASSERT_GE (r1, -1.0f);
            ASSERT_LT (r1, 1.0f);
        }
    }
}

TEST (GuitarEngine, LevelFollowsVolumeAndBankGain)
{
    auto bank = fullBank (24000);
    // Returns the peak per unit of voice gain. Dividing by the gain takes out its random part, so
    // that only volume and bank gain remain; the first 1000 samples are left out to be clear of
    // the fade-in.
    const auto peakAt = [&] (float volume, float bankGain) {
        bank->gain = bankGain;
        Engine engine;
        engine.setBank (bank.get());
        EngineProbe::settings (engine).volume = volume;
        EngineProbe::settings (engine).vibDepth = 0.0f;
        engine.start (64, 1.0f, Engine::Attack::picked, -1, 0);
        const auto gain = EngineProbe::voices (engine)[0].gain;
        const auto out = render (engine, 4000);
        return *std::max_element (out.begin() + 1000, out.end()) / gain;
    };

    const float reference = peakAt (0.0f, 1.0f);
    EXPECT_NEAR (reference, 0.5f, 0.002f); // the recording's own peak
    EXPECT_NEAR (peakAt (-6.0f, 1.0f) / reference, std::pow (10.0f, -6.0f / 20.0f), 1e-5f);
    // 12 dB is a factor of about 3.98, halved by the bank gain to 1.99: the two multiply.
    EXPECT_NEAR (peakAt (12.0f, 0.5f) / reference, 0.5f * std::pow (10.0f, 12.0f / 20.0f), 1e-5f);
    // Exactly zero is asked for: the plain decibel formula would leave a hundred-thousandth of the
    // level.
    EXPECT_EQ (peakAt (-100.0f, 1.0f), 0.0f);
}

// Compares the measured pitch with 440 Hz plus the voice's own random detune. A resampling ratio
// that ignored the host rate would be about 147 cents off at 44.1 kHz, far beyond the half cent
// allowed.
TEST (GuitarEngine, PitchIsExactAtHostRates)
{
    // One long recording: note 69 (440 Hz) on string 0, fret 5.
    guitar::SampleBank bank;
    // As the only recording in the bank, it fixes the string and fret whatever the hand position.
    bank.samples[0][5] = guitar_testing::sineRecording (69, 48000);

    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        Engine engine;
        ASSERT_TRUE (engine.prepare (rate));
        engine.setBank (&bank);
        // Vibrato raises the pitch, so it has to be off for a measurement this fine.
        EngineProbe::settings (engine).vibDepth = 0.0f;
        engine.start (69, 1.0f, Engine::Attack::picked, -1, 0);
        const float detune = EngineProbe::voices (engine)[0].detune;

        const auto out = render (engine, (int) (0.5 * rate));
        // The window leaves out the first and last 50 ms and spans 0.4 s, about 176 cycles, which
        // makes the error of a single crossing negligible.
        const double hz = measuredFrequency (out, (std::size_t) (0.05 * rate), (std::size_t) (0.45 * rate)) * rate;
        const double cents = 1200.0 * std::log2 (hz / 440.0);
        EXPECT_NEAR (cents, 100.0 * detune, 0.5);
    }
}

// A refused rate must leave the last good one in force. The ratio is 48000 over the host rate, so
// 96 kHz gives 0.5. NaN is listed because it compares false with everything and would slip past a
// plain `rate <= 0` check.
TEST (GuitarEngine, RefusesSampleRatesThatAreNoRate)
{
    Engine engine;
    ASSERT_TRUE (engine.prepare (96000.0));
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        EXPECT_FALSE (engine.prepare (rate)) << rate;
        EXPECT_EQ (engine.getSampleRate(), 96000.0);
        EXPECT_EQ (engine.getPitchRatio(), 0.5);
    }
}

TEST (GuitarEngine, PrepareAndBankSwitchSilenceButKeepTheHand)
{
    Engine engine;
    engine.setBank (&sharedBank());
    for (const int note : { 47, 52, 66 })
        engine.start (note, 1.0f, Engine::Attack::picked, -1, 0);
    // Renders a little so that voices sound and frets are shown; the reset below would otherwise
    // have nothing to clear.
    render (engine, 100);

    for (const bool switchBank : { false, true })
    {
        SCOPED_TRACE (switchBank ? "bank switch" : "prepare");
        EngineProbe::wheelNow (engine) = 0.5f;
        const auto hand = EngineProbe::hand (engine);
        const auto clock = EngineProbe::clock (engine);
        const auto random = engine.getRandomState();
        if (switchBank)
        {
            // The way through null matters as well: it silences at once, where a direct change to
            // another bank lets the sounding voices fade.
            engine.setBank (nullptr); // a switch to the bank in use changes nothing
            engine.setBank (&sharedBank());
        }
        else
            ASSERT_TRUE (engine.prepare (44100.0));

        EXPECT_EQ (activeCount (engine), 0);
        for (const auto& fret : engine.displayFret)
            EXPECT_EQ (fret.load(), -1);
        // The one difference between the two: preparing sets the wheel back to its centre, a bank
        // switch leaves it where the player holds it.
        EXPECT_EQ (EngineProbe::wheelNow (engine), switchBank ? 0.5f : 0.0f);
        EXPECT_EQ (EngineProbe::hand (engine), hand);
        EXPECT_EQ (EngineProbe::clock (engine), clock);
        EXPECT_EQ (engine.getRandomState(), random);
        // Gives the second round a sounding voice to silence.
        engine.start (66, 1.0f, Engine::Attack::picked, -1, 0);
    }
    // The last round only switched banks, so the ratio from `prepare` must have survived it.
    EXPECT_DOUBLE_EQ (engine.getPitchRatio(), 48000.0 / 44100.0);
}

// Voices read the bank's recordings through pointers, so the old bank has to stay alive for as
// long as `fadingBank()` names it. The test follows that span from the switch to the end of the 5
// ms fade.
TEST (GuitarEngine, BankSwitchFadesSoundingVoicesOutOnTheOldBank)
{
    // Declared before the engine and so destroyed after it, since the engine is given only a plain
    // pointer.
    auto quieter = fullBank();
    quieter->gain = 0.5f; // the old bank's gain is 1: the fading voice must keep its level
    Engine engine;
    engine.setBank (&sharedBank());
    EngineProbe::settings (engine).mode = Engine::Mode::chords;
    EngineProbe::settings (engine).vibDepth = 0.0f;
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 0);
    engine.start (45, 1.0f, Engine::Attack::picked, -1, 100000); // still waiting to be strummed
    const auto before = render (engine, 4800);
    // The largest step the sine itself makes from one sample to the next. Any larger step after
    // the switch would be a click.
    float ownStep = 0.0f;
    for (size_t i = 1; i < before.size(); ++i)
        ownStep = std::max (ownStep, std::abs (before[i] - before[i - 1]));

    engine.setBank (quieter.get());
    EXPECT_EQ (engine.fadingBank(), &sharedBank());
    EXPECT_EQ (activeCount (engine), 1) << "the voice not yet strummed is dropped";
    EXPECT_FALSE (engine.getVoice (0).held);

    const auto after = render (engine, 480);
    // Covers the seam, which the loop below cannot see because it starts inside the second
    // stretch.
    EXPECT_LE (std::abs (after[0] - before.back()), ownStep);
    for (size_t i = 1; i < after.size(); ++i)
        ASSERT_LE (std::abs (after[i] - after[i - 1]), ownStep) << i;
    EXPECT_NE (after[100], 0.0f);
    // 5 ms are 240 samples at 48 kHz, so sample 250 lies just past the fade and sample 100 well
    // inside it.
    EXPECT_EQ (after[250], 0.0f) << "silent after 5 ms";
    EXPECT_EQ (engine.fadingBank(), nullptr);

    // New notes play on the new bank; switching to no bank silences at once.
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 0);
    const auto* voice = voiceFor (engine, 64);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->sample, &quieter->samples[2][9]);
    render (engine, 100);
    engine.setBank (nullptr);
    EXPECT_EQ (activeCount (engine), 0);
    EXPECT_EQ (engine.fadingBank(), nullptr);
}

// Fills every voice by hand, so that a new note must take one over. The order is released before
// held, then the lowest `startClock`, then the lowest index. With voices 9 and 4 released at
// clocks 109 and 104, voice 4 goes; with only 9 released it goes even though held voice 4 is
// older.
TEST (GuitarEngine, StealsReleasedVoicesFirstThenTheOldest)
{
    struct Case
    {
        const char* what;
        std::vector<int> released;
        std::vector<std::pair<int, int64_t>> startClocks; // voice, clock; the others start at 100 + index
        int expected;
    };
    const Case cases[] = {
        { "all held: the oldest", {}, { { 6, 3 } }, 6 },
        { "all held at once: the lowest index", {}, { { 0, 7 }, { 5, 7 }, { 9, 7 } }, 0 },
        { "released before held, the older first", { 9, 4 }, {}, 4 },
        { "released before an older held one", { 9 }, { { 4, 0 } }, 9 },
        { "released at once: the lowest index", { 7, 3 }, { { 7, 1 }, { 3, 1 } }, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Engine engine;
        engine.setBank (&sharedBank());
        for (int i = 0; i < Engine::numVoices; ++i)
        {
            auto& v = EngineProbe::voices (engine)[(size_t) i];
            v.active = true;
            v.held = true;
            v.string = 5; // away from the new note's string, which would be released first
            v.sample = &sharedBank().samples[5][0];
            v.startClock = 100 + i;
        }
        for (const auto& [voice, clock] : c.startClocks)
            EngineProbe::voices (engine)[(size_t) voice].startClock = clock;
        // Released over 100 ms with nothing rendered afterwards, so these voices are still active
        // and have to be stolen, not just found free.
        for (const int voice : c.released)
            engine.release (voice, 100.0);

        EngineProbe::clock (engine) = 5000;
        // Note 86 has a single place, string 0 fret 22, and no other voice carries that number,
        // which is how the loop below recognises the stolen one.
        engine.start (86, 1.0f, Engine::Attack::picked, -1, 0);
        for (int i = 0; i < Engine::numVoices; ++i)
            EXPECT_EQ (EngineProbe::voices (engine)[(size_t) i].note == 86, i == c.expected) << i;
    }
}

// Two notes cannot sound on one string, so the second start lets go of the first voice. 10 ms are
// 480 samples at 48 kHz, hence a step of 1/480.
TEST (GuitarEngine, NewNoteReleasesItsStringOver10ms)
{
    Engine engine;
    engine.setBank (&sharedBank());
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 0); // string 2 fret 9
    engine.start (63, 1.0f, Engine::Attack::picked, -1, 0); // string 2 fret 8

    ASSERT_EQ (EngineProbe::voices (engine)[1].string, 2);
    EXPECT_FALSE (EngineProbe::voices (engine)[0].held);
    EXPECT_FLOAT_EQ (EngineProbe::voices (engine)[0].releaseStep, 1.0f / 480.0f);

    // A release already running faster keeps its rate; a slower one is sped up.
    engine.release (0, 500.0);
    EXPECT_FLOAT_EQ (EngineProbe::voices (engine)[0].releaseStep, 1.0f / 480.0f);
    // A release of 0 ms becomes a step of 1, the whole level within one sample, with no division
    // by zero.
    engine.release (0, 0.0);
    EXPECT_FLOAT_EQ (EngineProbe::voices (engine)[0].releaseStep, 1.0f);

    // 1 / 480 per sample reaches zero within the same sample as the level: about 480 samples.
    EngineProbe::voices (engine)[0].releaseStep = 1.0f / 480.0f;
    int sounded = 0;
    // The limit of 1000 keeps a voice that never ends from hanging the test; the count then fails
    // the comparison below.
    while (EngineProbe::voices (engine)[0].active && sounded < 1000)
    {
        render (engine, 1);
        ++sounded;
    }
    EXPECT_NEAR (sounded, 480, 1);
    EXPECT_TRUE (EngineProbe::voices (engine)[1].active);
}

TEST (GuitarEngine, VoiceStopsAtTheEndOfItsRecording)
{
    auto bank = fullBank (6000);
    Engine engine;
    engine.setBank (bank.get());
    EngineProbe::settings (engine).vibDepth = 0.0f;
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 0);
    // Set after the start, which draws a random detune. At exactly zero the position advances by
    // 1.0 per sample, so output index and recording frame are the same number.
    EngineProbe::voices (engine)[0].detune = 0.0f; // one sample of the recording per output sample

    const auto out = render (engine, 6000);
    EXPECT_FALSE (EngineProbe::voices (engine)[0].active);
    EXPECT_EQ (EngineProbe::voices (engine)[0].position, 5997.0); // length - 3
    EXPECT_TRUE (std::all_of (out.begin() + 5997, out.end(), [] (float x) { return x == 0.0f; }));
    // The last 2400 samples fade out to silence.
    EXPECT_LT (std::abs (out[5996]), 0.001f);
    // The fade begins at 6000 - 2400 = 3600, so the stretch just before it must still have its
    // full level.
    EXPECT_GT (*std::max_element (out.begin() + 3000, out.begin() + 3600), 0.4f);
}

// Sets a glide at its beginning, with as many samples left as its whole length. Halfway, at k = 5,
// u is 0.5 and the curve 0.25 x 2 = 0.5, so the bend is 1.5. The two samples past the end check
// that it rests on the target.
TEST (GuitarEngine, GlideFollowsASmoothstep)
{
    Engine engine;
    engine.setBank (&sharedBank());
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 0);
    auto& v = EngineProbe::voices (engine)[0];
    v.bendStart = 0.5f;
    v.bendNow = 0.5f;
    v.bendTarget = 2.5f;
    v.bendLength = v.bendLeft = 10;

    for (int k = 1; k <= 12; ++k)
    {
        render (engine, 1);
        const float u = std::min (k, 10) / 10.0f;
        EXPECT_NEAR (v.bendNow, 0.5f + 2.0f * u * u * (3.0f - 2.0f * u), 1e-6f) << k;
    }
}

// Reads the pitch from how far the position moves per sample, with no need to analyse the sound.
// The step equals `base` until the delay is over and may only rise above it after that.
TEST (GuitarEngine, VibratoOnlyRaisesPitchAndWaitsForItsOnset)
{
    guitar::SampleBank bank;
    bank.samples[2][9] = guitar_testing::sineRecording (64, 96000);
    Engine engine;
    engine.setBank (&bank);
    EngineProbe::settings (engine).vibDepth = 50.0f;
    EngineProbe::settings (engine).vibRate = 6.0f;
    EngineProbe::settings (engine).vibDelay = 100.0f; // 4800 samples
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 0);
    auto& v = EngineProbe::voices (engine)[0];
    const double base = std::exp2 (v.detune / 12.0);

    double highest = 0.0;
    // One second covers the 4800 samples of delay and the 19200 of the ramp, then leaves half a
    // second, three cycles at 6 Hz, at full depth.
    for (int k = 0; k < 48000; ++k)
    {
        const double before = v.position;
        render (engine, 1);
        const double step = v.position - before;
        if (k <= 4800)
            ASSERT_NEAR (step, base, 1e-6) << k;
        else
            ASSERT_GE (step, base - 1e-6) << k;
        highest = std::max (highest, step);
    }
    // After the 0.4 s ramp the full half-semitone is reached.
    EXPECT_NEAR (12.0 * std::log2 (highest / base), 0.5, 0.01);

    // A released voice stops vibrating.
    engine.release (0, 800.0);
    const double before = v.position;
    render (engine, 1);
    EXPECT_NEAR (v.position - before, base, 1e-6);
}

TEST (GuitarEngine, SwitchingTheToneOnMidNoteDoesNotClick)
{
    guitar::SampleBank bank;
    bank.samples[5][0] = guitar_testing::sineRecording (40, 48000, 0.9f); // 82 Hz
    Engine engine;
    engine.setBank (&bank);
    EngineProbe::settings (engine).vibDepth = 0.0f;
    engine.start (40, 1.0f, Engine::Attack::picked, -1, 0);

    auto out = render (engine, 5000);
    EngineProbe::settings (engine).tone = 0.6f; // about 4 kHz: passes 82 Hz almost unchanged
    const auto after = render (engine, 100);
    // Joined into one signal, so that the step across the moment of switching, from sample 4999 to
    // 5000, is among those measured.
    out.insert (out.end(), after.begin(), after.end());

    float largestJump = 0.0f;
    for (std::size_t i = 4990; i + 1 < out.size(); ++i)
        largestJump = std::max (largestJump, std::abs (out[i + 1] - out[i]));
    // A sine of 82 Hz at this level moves at most 0.01 per sample; a filter starting from zero
    // would jump by nearly the whole amplitude.
    EXPECT_LT (largestJump, 0.02f);
}

// Each call uses a new engine, whose generator starts from the same state. Gain and detune are
// therefore equal in all runs and drop out of the ratios.
TEST (GuitarEngine, PalmMuteDampsTheNote)
{
    const auto levelAfter = [] (float mute) {
        Engine engine;
        engine.setBank (&sharedBank());
        EngineProbe::settings (engine).mute = mute;
        engine.start (52, 1.0f, Engine::Attack::picked, -1, 0);
        const auto out = render (engine, 12000);
        float peak = 0.0f;
        // From 9600 on, 0.2 s after the start. As the muted note keeps falling, its peak lies near
        // the beginning of this window, where the factor is about 0.057.
        for (std::size_t i = 9600; i < out.size(); ++i)
            peak = std::max (peak, std::abs (out[i]));
        return peak;
    };
    const float open = levelAfter (0.0f);
    EXPECT_GT (open, 0.3f);
    // Fully muted, the envelope falls by e every 70 ms: about e^-2.9 after 0.2 s.
    EXPECT_NEAR (levelAfter (1.0f) / open, std::exp (-0.2 / 0.07), 0.01f);
    EXPECT_LT (levelAfter (0.5f), open * 0.8f);
}

// The delay must hold back everything: while it runs, neither the age nor the fade-in moves, so a
// late string starts as cleanly as the first. The render of exactly 100 samples ends on the
// boundary.
TEST (GuitarEngine, StrummedVoiceWaitsFrozenAndHidden)
{
    Engine engine;
    engine.setBank (&sharedBank());
    EngineProbe::settings (engine).mode = Engine::Mode::chords;
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 100);
    const auto& v = EngineProbe::voices (engine)[0];

    const auto silent = render (engine, 100);
    EXPECT_TRUE (std::all_of (silent.begin(), silent.end(), [] (float x) { return x == 0.0f; }));
    EXPECT_EQ (v.age, 0.0);
    EXPECT_EQ (v.fadeLevel, 0.0f);
    EXPECT_EQ (v.startDelay, 0);
    // Waiting is over, but the voice has not sounded yet: shown from now on.
    EXPECT_EQ (engine.displayFret[2].load(), 9);

    const auto sounding = render (engine, 100);
    EXPECT_EQ (sounding[0], 0.0f); // the fade-in's first sample is silent
    EXPECT_NE (sounding[50], 0.0f);
    EXPECT_EQ (v.age, 100.0);
}

// Follows the values the editor reads through a waiting voice, a released one and no bank. The
// bend is the wheel times its range plus the lead voice's own: 0.5 x 2 + 1.5 = 2.5.
TEST (GuitarEngine, DisplayShowsSoundingFretsAndTheLeadBend)
{
    Engine engine;
    engine.setBank (&sharedBank());
    EngineProbe::settings (engine).mode = Engine::Mode::chords;
    engine.start (64, 1.0f, Engine::Attack::picked, -1, 0); // string 2 fret 9
    engine.start (45, 1.0f, Engine::Attack::picked, -1, 50); // string 4, open, strummed
    EngineProbe::voices (engine)[0].bendNow = 1.5f;
    EngineProbe::wheelNow (engine) = 0.5f;
    EngineProbe::settings (engine).wheelRange = 2.0f;
    const Engine::Touch hands { 0.5f, 0.0f, 64 }; // lead note 64, wheel held where it is

    std::vector<float> out (64);
    engine.render (out.data(), 10, hands);
    EXPECT_EQ (engine.displayFret[2].load(), 9);
    EXPECT_EQ (engine.displayFret[4].load(), -1); // still waiting
    EXPECT_FLOAT_EQ (engine.displayBend.load(), 1.0f + 1.5f);

    // A voice far into its release is no longer shown; nor is a released lead voice's bend.
    engine.release (0, 10.0);
    // Set directly to skip most of the release. The 50 samples below take off only about 0.1 more,
    // so the voice is hidden while it is still sounding.
    EngineProbe::voices (engine)[0].releaseLevel = 0.3f;
    engine.render (out.data(), 50, hands);
    EXPECT_EQ (engine.displayFret[2].load(), -1);
    // Of the 50 samples of delay, 10 passed in the first render and 40 pass in this one, so the
    // open string sounds by its end and is shown as fret 0.
    EXPECT_EQ (engine.displayFret[4].load(), 0);
    EXPECT_FLOAT_EQ (engine.displayBend.load(), 1.0f);

    // Without a bank: silence, the clock moves on and the display keeps its values.
    engine.setBank (nullptr);
    // Stored after the switch, since changing the bank clears the frets to -1.
    engine.displayFret[3].store (5);
    const auto clock = EngineProbe::clock (engine);
    // Filled with ones so that the zeros below prove the engine wrote the buffer rather than left
    // it alone.
    std::fill (out.begin(), out.end(), 1.0f);
    engine.render (out.data(), 64);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return x == 0.0f; }));
    EXPECT_EQ (EngineProbe::clock (engine), clock + 64);
    EXPECT_EQ (engine.displayFret[3].load(), 5);
}

// The audio thread must not wait for the heap. Mute, tone, strum delays, stealing and a release
// are all in use, so their paths are counted too.
TEST (GuitarEngine, RenderingAllocatesNothing)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    Engine engine;
    engine.setBank (&sharedBank());
    EngineProbe::settings (engine).mute = 0.3f;
    EngineProbe::settings (engine).tone = 0.5f;
    std::vector<float> out (512);

    // Created after the engine, the bank and the buffer, whose own allocations are not to be
    // counted.
    testing_support::AllocationCounter counter;
    // Three starts more than there are voices, so the last ones have to steal.
    for (int i = 0; i < Engine::numVoices + 3; ++i)
        engine.start (45 + 2 * i, 0.8f, Engine::Attack::picked, -1, i * 7);
    engine.render (out.data(), 512, { 0.7f, 0.2f, -1 });
    engine.release (3, 20.0);
    engine.render (out.data(), 300, { 0.7f, 0.2f, -1 });
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
}

namespace
{
// The fingerprint of a busy passage with the voice loops of `isa` ("" for the engine's own choice);
// empty when this processor does not run them.
std::string fingerprintWith (const std::string& isa)
{
    const auto run = testing_support::runCommand (std::string (GUITAR_FINGERPRINT) + " " + isa);
    // Exit code 2 is the program's answer for loops this processor cannot run; any other failure
    // is reported with its output.
    if (run.exitCode == 2)
        return {};
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.output.size(), 17u) << run.output;
    return run.output;
}
} // namespace

TEST (GuitarEngine, WideLoopsGiveTheSameBitsAsBaselineOnes)
{
    EXPECT_EQ (fingerprintWith (""), fingerprintWith ("portable"));
}

TEST (GuitarEngine, AvxTwoLoopsGiveTheSameBitsAsBaselineOnes)
{
    // The loops an AVX2 machine runs, checked also on a machine that would choose AVX-512 ones.
    if (! cpu::runs (cpu::Isa::avx2))
        GTEST_SKIP() << "this processor has no AVX2";
    EXPECT_EQ (fingerprintWith ("avx2"), fingerprintWith ("portable"));
}

TEST (GuitarEngine, AvxFiveTwelveLoopsGiveTheSameBitsAsBaselineOnes)
{
    // Checked first because `fingerprintWith` returns an empty string on such a machine, which
    // would fail the comparison instead of skipping it.
    if (! cpu::runs (cpu::Isa::avx512))
        GTEST_SKIP() << "this processor has no AVX-512";
    EXPECT_EQ (fingerprintWith ("avx512"), fingerprintWith ("portable"));
}
