#include "guitar/Engine.h"

#include "guitar/FastMath.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <numbers>

// The voice loops are built three times, for baseline x86-64, for AVX2 (twice as wide) and for
// AVX-512 (x86-64-v4, four times as wide), and the loader picks the one the processor runs. All
// give the same bits: the loops are element-wise, nothing is contracted into fused
// multiply-adds, and the running sums stay sequential.
// (A build may define the macro empty to get the baseline loops only; the tests compare the two.
// ThreadSanitizer builds get the baseline only: the loader runs the choosing function before the
// sanitizer's runtime is up, and the program crashes at start.)
#ifndef KESTRUNE_VOICE_LOOPS_DISPATCH
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
#define KESTRUNE_VOICE_LOOPS_DISPATCH __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default")))
#else
#define KESTRUNE_VOICE_LOOPS_DISPATCH
#endif
#endif

namespace guitar
{
namespace
{
// Per-voice release when a new voice takes its string.
constexpr double stringTakenReleaseMs = 10.0;

// A legato note starts past the recording's pick attack.
constexpr double legatoStartPosition = 2160.0;

// The tone filter is bypassed from this cut-off up.
constexpr double toneBypassHz = 17000.0;

// The mix fades a recording out over its last samples.
constexpr double endFadeSamples = 2400.0;

// What playing a note at a string and fret costs the hand, in frets of stretch; the cheapest
// candidate is played, ties going to the higher string.
struct HandCosts
{
    double openStringLead; // an open string in a lead line sounds out of place
    double openStringChords; // in a chord it rings well
    double windowSpan; // the window covers its lowest fret and this many above
    int steepFrom; // from this fret up each fret costs extra
    double perSteepFret;
    double preferredString; // taken off for the string asked for
    double heldString; // added, in chord mode, per held voice already on the string
    double none; // the cost before any candidate; found nothing when still this high
    double noneAbove;
};
constexpr HandCosts handCost { 4.0, 0.5, 3.0, 18, 0.5, 1.5, 100.0, 1e9, 1e8 };
} // namespace

Engine::Engine() noexcept
{
    for (auto& fret : displayFret)
        fret.store (-1);
}

bool Engine::prepare (double hostSampleRate) noexcept
{
    if (! std::isfinite (hostSampleRate) || hostSampleRate <= 0.0)
        return false;

    sampleRate = hostSampleRate;
    pitchRatio = recordingRate / hostSampleRate;
    silenceAll();
    wheelNow = 0.0f;
    updateDisplay (-1);
    return true;
}

void Engine::setBank (const SampleBank* newBank) noexcept
{
    if (oldBank != nullptr)
        for (auto& voice : voices)
            if (voice.active && readsFrom (voice, *oldBank))
                voice.active = false;
    oldBank = nullptr;

    if (newBank == nullptr || bank == nullptr || newBank == bank)
    {
        silenceAll();
    }
    else
    {
        // The mix is scaled by the new bank's gain from now on; the fading voices keep their level.
        const float ratio = bank->gain / newBank->gain;
        const float gainRatio = std::isfinite (ratio) ? ratio : 1.0f;
        for (auto& voice : voices)
        {
            if (! voice.active)
                continue;
            if (voice.startDelay > 0)
            {
                voice.active = false; // not sounding yet
                continue;
            }
            releaseVoice (voice, bankFadeMs);
            voice.gain *= gainRatio;
            oldBank = bank;
        }
    }

    bank = newBank;
    updateDisplay (-1);
}

void Engine::silenceAll() noexcept
{
    for (auto& voice : voices)
        voice.active = false;
    oldBank = nullptr;
}

bool Engine::readsFrom (const Voice& voice, const SampleBank& from) const noexcept
{
    // Pointers into different banks are compared through std::less, whose order is total.
    const std::less<const std::vector<float>*> before;
    return ! before (voice.sample, &from.samples.front().front()) && ! before (&from.samples.back().back(), voice.sample);
}

float Engine::nextRandom() noexcept
{
    rngState = rngState * 1664525u + 1013904223u;
    return (float) (rngState >> 8) * 0x1.0p-23f - 1.0f;
}

void Engine::releaseVoice (Voice& voice, double milliseconds) noexcept
{
    voice.held = false;
    const auto step = (float) (1.0 / std::max (milliseconds * 0.001 * sampleRate, 1.0));
    voice.releaseStep = std::max (voice.releaseStep, step);
}

void Engine::glide (int index, float semitones, int32_t lengthSamples, int newNote) noexcept
{
    auto& voice = voices[(size_t) index];
    voice.bendStart = voice.bendNow;
    voice.bendTarget = semitones;
    voice.bendLength = std::max (lengthSamples, 1);
    voice.bendLeft = voice.bendLength;
    voice.note = newNote;
}

void Engine::release (int index, double milliseconds) noexcept
{
    releaseVoice (voices[(size_t) index], milliseconds);
}

void Engine::releaseNote (int note, double milliseconds) noexcept
{
    for (auto& voice : voices)
        if (voice.active && voice.held && voice.note == note)
            releaseVoice (voice, milliseconds);
}

void Engine::releaseAll (double milliseconds) noexcept
{
    for (auto& voice : voices)
        if (voice.active)
            releaseVoice (voice, milliseconds);
}

void Engine::silence() noexcept
{
    silenceAll();
}

void Engine::start (int note, float velocity, Attack attack, int preferredString, int delaySamples) noexcept
{
    if (bank == nullptr || note < lowestNote || note > highestNote)
        return;

    // The string and fret a hand would take: the cheapest candidate, ties to the lower string.
    const bool chords = settings.mode == Mode::chords;
    double bestCost = handCost.none;
    int chosenString = -1;
    int chosenFret = 0;

    for (int i = 0; i < numStrings; ++i)
    {
        const int fret = note - openStringNote[(size_t) i];
        if (fret < 0 || fret > highestFret || bank->samples[(size_t) i][(size_t) fret].size() <= (size_t) minRecordingFrames)
            continue;

        double cost = 0.0;
        if (fret == 0)
        {
            cost = chords ? handCost.openStringChords : handCost.openStringLead;
        }
        else
        {
            const double h = handPosition;
            if (fret < h)
                cost = h - fret;
            else if (fret > h + handCost.windowSpan)
                cost = fret - (h + handCost.windowSpan);
        }

        if (fret >= handCost.steepFrom)
            cost += handCost.perSteepFret * (fret - (handCost.steepFrom - 1));
        if (i == preferredString)
            cost -= handCost.preferredString;

        if (chords)
            for (const auto& voice : voices)
                if (voice.active && voice.held && voice.string == i)
                    cost += handCost.heldString;

        if (cost < bestCost)
        {
            bestCost = cost;
            chosenString = i;
            chosenFret = fret;
        }
    }

    if (bestCost >= handCost.noneAbove)
        return;

    // Free the string first, so that its voices become the first ones to steal.
    for (auto& voice : voices)
        if (voice.active && voice.string == chosenString)
            releaseVoice (voice, stringTakenReleaseMs);

    Voice* taken = nullptr;
    for (auto& voice : voices)
    {
        if (! voice.active)
        {
            taken = &voice;
            break;
        }
    }

    if (taken == nullptr)
    {
        // Steal: released before held, then the oldest, then the lowest index.
        taken = &voices[0];
        for (auto& voice : voices)
        {
            if (voice.held != taken->held ? ! voice.held : voice.startClock < taken->startClock)
                taken = &voice;
        }
    }

    if (chosenFret > 0)
    {
        const auto span = (int) handCost.windowSpan;
        if (handPosition > (float) chosenFret)
            handPosition = (float) chosenFret;
        else if (handPosition + (float) span < (float) chosenFret)
            handPosition = (float) (chosenFret - span);
    }

    const float r1 = nextRandom();
    const float r2 = nextRandom();
    const bool isLegato = attack == Attack::legato;
    const float v = velocity > 0.0f ? std::min (velocity, 1.0f) : 0.0f; // no number counts as 0

    auto& voice = *taken;
    voice = Voice {};
    voice.active = true;
    voice.sample = &bank->samples[(size_t) chosenString][(size_t) chosenFret];
    voice.string = chosenString;
    voice.fret = chosenFret;
    voice.note = note;
    voice.held = true;
    voice.position = isLegato ? legatoStartPosition : 0.0;
    voice.gain = (isLegato ? 0.85f : 1.0f) * (std::pow (v, 1.3f) * 0.7f + 0.3f) * (1.0f + 0.06f * r1);
    voice.detune = 0.03f * r2;
    voice.fadeLevel = 0.0f;
    voice.fadeStep = (float) (1.0 / ((isLegato ? 0.008 : 0.0005) * sampleRate));
    voice.startDelay = std::max (delaySamples, 0);
    voice.startClock = clock;
}

void Engine::render (float* out, int n, const Touch& touch) noexcept
{
    if (n <= 0)
        return;

    std::fill (out, out + n, 0.0f);

    if (bank == nullptr)
    {
        clock += n;
        return;
    }

    const double rate = sampleRate;
    const auto& p = settings;
    const float modWheel = touch.modWheel;
    const float a = std::clamp (p.mute, 0.0f, 1.0f);
    const double open = (1.0 - a) * (1.0 - a);
    block.muteOn = a > 0.01f;
    block.muteDecay = (float) std::exp (-1.0 / ((0.6 * open + 0.07) * rate));

    const double toneCutoff = 400.0 * std::pow (50.0, (double) std::clamp (p.tone, 0.0f, 1.0f));
    const double muteCutoff = block.muteOn ? 7000.0 * open + 700.0 : 1e6;
    const double cutoff = std::min (toneCutoff, muteCutoff);
    block.toneOn = cutoff < toneBypassHz;
    block.toneCoef = (float) std::exp (-2.0 * std::numbers::pi * cutoff / rate);

    block.vibAmount = (p.vibDepth + 60.0f * modWheel) * 0.01f;
    block.vibOnset = (1.0 - modWheel) * p.vibDelay * 0.001 * rate;
    block.vibRampScale = 1.0 / (0.4 * rate);
    block.vibPhaseStep = p.vibRate / rate;
    block.wanderCycles = 4.4 / (2.0 * std::numbers::pi * rate);

    const auto wheelCoef = (float) std::exp (-1.0 / (0.008 * rate));
    const float outputGain = p.volume <= -100.0f ? 0.0f : bank->gain * std::pow (10.0f, p.volume / 20.0f);
    const float wheelTarget = touch.pitchWheel;

    float wheel[chunkSize];
    float sum[chunkSize];

    for (int start = 0; start < n; start += chunkSize)
    {
        const int length = std::min (chunkSize, n - start);

        for (int k = 0; k < length; ++k)
        {
            wheelNow += (wheelTarget - wheelNow) * (1.0f - wheelCoef);
            wheel[k] = wheelNow * p.wheelRange;
            sum[k] = 0.0f;
        }

        // Voice by voice rather than sample by sample: each sample still sums its voices in index
        // order, so the result is the same, and a voice's state stays in registers.
        for (auto& voice : voices)
            if (voice.active)
                renderVoice (voice, sum, wheel, length);

        for (int k = 0; k < length; ++k)
            out[start + k] = sum[k] * outputGain;
    }

    clock += n;

    if (oldBank != nullptr)
    {
        bool fading = false;
        for (const auto& voice : voices)
            fading = fading || (voice.active && readsFrom (voice, *oldBank));
        if (! fading)
            oldBank = nullptr;
    }

    updateDisplay (touch.leadNote);
}

// The steps of rendering one voice. Each is built into renderVoice, so that every version of the
// voice loop vectorises them for its own instruction set.

[[gnu::always_inline]] inline void Engine::pitchSteps (Voice& voice, const float* wheel, int m, double* step) noexcept
{
    // Glide, vibrato and wheel give each sample's read-position step. Each pass is a plain loop
    // over the chunk, so that the heavy ones vectorise.
    float bend[chunkSize];
    float vibrato[chunkSize];

    // The glide: a smoothstep over its length, then its end value.
    int glided = 0;
    if (voice.bendLeft > 0)
    {
        glided = std::min (voice.bendLeft, m);
        const int left = voice.bendLeft;
        const auto length = (float) voice.bendLength;
        const float from = voice.bendStart;
        const float span = voice.bendTarget - voice.bendStart;
        for (int k = 0; k < glided; ++k)
        {
            const float u = 1.0f - (float) (left - 1 - k) / length;
            bend[k] = from + span * u * u * (3.0f - 2.0f * u);
        }
        voice.bendLeft -= glided;
        voice.bendNow = bend[glided - 1];
    }
    std::fill (bend + glided, bend + m, voice.bendNow);

    if (block.vibAmount > 0.0f && voice.held)
    {
        // The phase stands still until the ramp opens (adding 0 leaves it as it is), then moves at
        // a rate that wanders by 6 %.
        float ramp[chunkSize];
        double phase[chunkSize];
        const double age0 = voice.age;
        const double onset = block.vibOnset, rampScale = block.vibRampScale;
        const double wanderCycles = block.wanderCycles, phaseStep = block.vibPhaseStep;

        for (int k = 0; k < m; ++k)
        {
            const double age = age0 + (double) k;
            ramp[k] = (float) std::min (std::max ((age - onset) * rampScale, 0.0), 1.0);
            const float rate = 1.0f + 0.06f * fastmath::sinCycles (age * wanderCycles);
            phase[k] = ramp[k] > 0.0f ? (double) rate * phaseStep : 0.0;
        }

        double current = voice.vibPhase;
        for (int k = 0; k < m; ++k)
        {
            current += phase[k];
            phase[k] = current;
        }
        voice.vibPhase = current;

        const float halfAmount = block.vibAmount * 0.5f;
        for (int k = 0; k < m; ++k)
            vibrato[k] = ramp[k] * halfAmount * (1.0f - fastmath::cosCycles (phase[k]));
    }
    else
    {
        std::fill (vibrato, vibrato + m, 0.0f);
    }

    const float detune = voice.detune;
    const double ratio = pitchRatio;
    for (int k = 0; k < m; ++k)
        step[k] = (double) fastmath::exp2 ((vibrato[k] + bend[k] + detune + wheel[k]) / 12.0f) * ratio;
}

[[gnu::always_inline]] inline int Engine::readRecording (Voice& voice, const double* step, int m, float* y) noexcept
{
    // Read positions up to the end of the recording (a position that is no number ends it too).
    const auto& recording = *voice.sample;
    const float* x = recording.data();
    const auto last = (int32_t) recording.size() - 1;
    const double endPosition = (double) recording.size() - 3.0;

    double readAt[chunkSize];
    double position = voice.position;
    int live = m;
    for (int k = 0; k < m; ++k)
    {
        if (! (position < endPosition))
        {
            live = k;
            break;
        }
        readAt[k] = position;
        position += step[k];
    }
    voice.position = position;

    // Catmull-Rom interpolation, then the fade-out over the recording's last samples (positions
    // only grow, so the last one tells whether the chunk reaches it).
    for (int k = 0; k < live; ++k)
    {
        const auto i = (int32_t) readAt[k];
        const auto f = (float) (readAt[k] - (double) i);
        const float p0 = x[std::max (i - 1, 0)];
        const float p1 = x[i];
        const float p2 = x[std::min (i + 1, last)];
        const float p3 = x[std::min (i + 2, last)];
        y[k] = p1 + f * (0.5f * (p2 - p0) + f * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + f * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
    }

    if (live > 0 && endPosition - readAt[live - 1] < endFadeSamples)
    {
        for (int k = 0; k < live; ++k)
        {
            const double rest = endPosition - readAt[k];
            if (rest < endFadeSamples)
                y[k] *= (float) (rest / endFadeSamples);
        }
    }
    return live;
}

[[gnu::always_inline]] inline bool Engine::shapeAndMix (Voice& voice, const float* y, int live, float* mix) noexcept
{
    // Fade-in, palm mute, tone and release, sample by sample, on local copies of the voice's state.
    // False when the release ended inside the chunk.
    const float toneCoef = block.toneCoef;
    const float toneMix = 1.0f - toneCoef;
    const bool muteOn = block.muteOn;
    const bool toneOn = block.toneOn;
    const float muteDecay = block.muteDecay;
    const float gain = voice.gain;
    float fadeLevel = voice.fadeLevel;
    const float fadeStep = voice.fadeStep;
    float muteEnv = voice.muteEnv;
    float toneState = voice.toneState;
    float releaseLevel = voice.releaseLevel;
    const float releaseStep = voice.releaseStep;
    bool sounding = true;

    for (int k = 0; k < live; ++k)
    {
        float value = y[k];

        if (fadeLevel < 1.0f)
        {
            value *= fadeLevel;
            fadeLevel += fadeStep;
        }

        if (muteOn)
        {
            value *= muteEnv;
            muteEnv *= muteDecay;
        }

        // While bypassed the filter follows the signal, so switching it on mid-note starts from
        // where the signal is instead of from a stale value.
        if (toneOn)
        {
            // The same one-pole step as state + (value - state) x (1 - c), arranged so that only
            // one multiply and one add wait for the previous sample.
            toneState = toneState * toneCoef + value * toneMix;
            value = toneState;
        }
        else
        {
            toneState = value;
        }

        if (releaseStep > 0.0f)
        {
            releaseLevel -= releaseStep;
            if (releaseLevel <= 0.0f)
            {
                sounding = false;
                break;
            }
            value *= releaseLevel;
        }

        mix[k] += value * gain;
    }

    voice.fadeLevel = fadeLevel;
    voice.muteEnv = muteEnv;
    voice.toneState = toneState;
    voice.releaseLevel = releaseLevel;
    return sounding;
}

KESTRUNE_VOICE_LOOPS_DISPATCH
void Engine::renderVoice (Voice& voice, float* sum, const float* wheelSemitones, int n) noexcept
{
    int first = 0;
    if (voice.startDelay > 0)
    {
        // A strummed voice waits frozen: no glide, vibrato, age or fade moves.
        first = std::min (voice.startDelay, n);
        voice.startDelay -= first;
    }

    if (first >= n)
        return;

    // The samples this voice may sound in, from index 0 of the local arrays.
    const int m = n - first;

    double step[chunkSize];
    pitchSteps (voice, wheelSemitones + first, m, step);

    float y[chunkSize];
    const int live = readRecording (voice, step, m, y);

    const bool released = ! shapeAndMix (voice, y, live, sum + first);
    voice.active = live == m && ! released;
    voice.age += (double) m;
}

int Engine::leadVoice (int leadNote) const noexcept
{
    if (leadNote < 0)
        return -1;

    for (int v = 0; v < numVoices; ++v)
    {
        const auto& voice = voices[(size_t) v];
        if (voice.active && voice.held && voice.note == leadNote)
            return v;
    }
    return -1;
}

void Engine::updateDisplay (int leadNote) noexcept
{
    std::array<int32_t, numStrings> frets;
    frets.fill (-1);
    float bend = 0.0f;

    for (const auto& voice : voices)
    {
        if (voice.active && voice.startDelay == 0 && voice.releaseLevel > 0.3f)
        {
            frets[(size_t) voice.string] = voice.fret;
            if (voice.held && voice.note == leadNote)
                bend = voice.bendNow;
        }
    }

    for (size_t i = 0; i < frets.size(); ++i)
        displayFret[i].exchange (frets[i]);

    displayBend.exchange (wheelNow * settings.wheelRange + bend);
}
} // namespace guitar
