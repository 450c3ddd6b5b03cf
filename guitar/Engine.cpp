#include "guitar/Engine.h"

#include "guitar/FastMath.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// The voice loops are built three times, for baseline x86-64, for AVX2 (twice as wide) and for
// AVX-512 (x86-64-v4, four times as wide), and the loader picks the one the processor runs. All
// give the same bits: the loops are element-wise, nothing is contracted into fused
// multiply-adds, and the running sums stay sequential.
// (A build may define the macro empty to get the baseline loops only; the tests compare the two.
// A build that defines KESTRUNE_VOICE_LOOPS_AVX2_AT_MOST leaves out the AVX-512 loops, so that an
// AVX-512 machine runs, measures and checks the AVX2 ones. ThreadSanitizer builds get the baseline
// only: the loader runs the choosing function before the sanitizer's runtime is up, and the
// program crashes at start.)
#ifndef KESTRUNE_VOICE_LOOPS_DISPATCH
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
#if defined(KESTRUNE_VOICE_LOOPS_AVX2_AT_MOST)
#define KESTRUNE_VOICE_LOOPS_DISPATCH __attribute__ ((target_clones ("avx2", "default")))
#else
#define KESTRUNE_VOICE_LOOPS_DISPATCH __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default")))
#endif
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

void Engine::setBank (const SampleBank* newBank, int64_t keepFrom) noexcept
{
    if (newBank == bank && newBank != nullptr)
        return;

    if (oldBank != nullptr)
        for (auto& voice : voices)
            if (voice.active && readsFrom (voice, *oldBank))
                voice.active = false;
    oldBank = nullptr;

    if (newBank == nullptr || bank == nullptr)
    {
        silenceAll();
    }
    else
    {
        // The mix is scaled by the new bank's gain from now on; the voices left on the old bank
        // keep their level.
        const float ratio = bank->gain / newBank->gain;
        const float gainRatio = std::isfinite (ratio) ? ratio : 1.0f;
        for (auto& voice : voices)
        {
            if (! voice.active)
                continue;
            const bool keeps = voice.startClock >= keepFrom;
            if (voice.startDelay > 0 && ! keeps)
            {
                voice.active = false; // not sounding yet
                continue;
            }
            if (! keeps)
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
    // The filter, envelope and level constants come from library calls; they are worked out
    // again only when the settings they follow change (a value that is no number always does).
    const float a = std::clamp (p.mute, 0.0f, 1.0f);
    const float t = std::clamp (p.tone, 0.0f, 1.0f);
    if (! (shaping.rate == rate && shaping.mute == a && shaping.tone == t))
    {
        const double open = (1.0 - a) * (1.0 - a);
        block.muteOn = a > 0.01f;
        block.muteDecay = (float) std::exp (-1.0 / ((0.6 * open + 0.07) * rate));

        const double toneCutoff = 400.0 * std::pow (50.0, (double) t);
        const double muteCutoff = block.muteOn ? 7000.0 * open + 700.0 : 1e6;
        const double cutoff = std::min (toneCutoff, muteCutoff);
        block.toneOn = cutoff < toneBypassHz;
        block.toneCoef = (float) std::exp (-2.0 * std::numbers::pi * cutoff / rate);
        shaping.wheelCoef = (float) std::exp (-1.0 / (0.008 * rate));
        shaping.rate = rate;
        shaping.mute = a;
        shaping.tone = t;
    }
    if (! (shaping.volume == p.volume))
    {
        shaping.volumeGain = p.volume <= -100.0f ? 0.0f : std::pow (10.0f, p.volume / 20.0f);
        shaping.volume = p.volume;
    }

    block.vibAmount = (p.vibDepth + 60.0f * modWheel) * 0.01f;
    block.vibOnset = (1.0 - modWheel) * p.vibDelay * 0.001 * rate;
    block.vibRampScale = 1.0 / (0.4 * rate);
    block.vibPhaseStep = p.vibRate / rate;
    block.wanderCycles = 4.4 / (2.0 * std::numbers::pi * rate);

    const float wheelCoef = shaping.wheelCoef;
    const float outputGain = p.volume <= -100.0f ? 0.0f : bank->gain * shaping.volumeGain;
    const float wheelTarget = touch.pitchWheel;

    float wheel[chunkSize];
    float sum[chunkSize];

    for (int start = 0; start < n; start += chunkSize)
    {
        const int length = std::min (chunkSize, n - start);

        // Once a step of the smoothing leaves the wheel as it is, every later one does too (the
        // same inputs give the same bits), so the rest of the chunk needs no steps.
        int k = 0;
        bool settled = false;
        for (; k < length && ! settled; ++k)
        {
            const float next = wheelNow + (wheelTarget - wheelNow) * (1.0f - wheelCoef);
            settled = std::bit_cast<uint32_t> (next) == std::bit_cast<uint32_t> (wheelNow);
            wheelNow = next;
            wheel[k] = wheelNow * p.wheelRange;
        }
        std::fill (wheel + k, wheel + length, wheelNow * p.wheelRange);
        std::fill (sum, sum + length, 0.0f);

        // A few voices at a time rather than sample by sample: each sample still sums its voices
        // in index order, so the result is the same.
        Voice* group[groupSize];
        int count = 0;
        for (auto& voice : voices)
        {
            if (! voice.active)
                continue;
            group[count++] = &voice;
            if (count == groupSize)
            {
                renderGroup (group, count, sum, wheel, length);
                count = 0;
            }
        }
        if (count > 0)
            renderGroup (group, count, sum, wheel, length);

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

// The steps of rendering a group of voices. Each is built into renderGroup, so that every version
// of the voice loop vectorises them for its own instruction set. The loops that carry a value from
// one sample to the next (the vibrato phase, the read position, the envelopes and the tone filter)
// run the group's voices side by side, so that their chains overlap instead of waiting on each
// other; every voice still computes exactly what it would alone, and each sample of the mix still
// sums its voices in index order.

[[gnu::always_inline]] inline void Engine::pitchSteps (Group& group) noexcept
{
    // Glide, vibrato and wheel give each sample's read-position step. Each per-voice pass is a
    // plain loop over the chunk, so that the heavy ones vectorise.
    const double onset = block.vibOnset, rampScale = block.vibRampScale;
    const double wanderCycles = block.wanderCycles, phaseStep = block.vibPhaseStep;
    bool anyVibrato = false;

    for (int j = 0; j < group.count; ++j)
    {
        Voice& voice = *group.voice[j];
        const int m = group.length[j];
        float* bend = group.bend[j];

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

        group.vibrating[j] = block.vibAmount > 0.0f && voice.held;
        double* phase = group.phase[j];
        if (group.vibrating[j])
        {
            // The phase stands still until the ramp opens (adding 0 leaves it as it is), then
            // moves at a rate that wanders by 6 %.
            anyVibrato = true;
            float* ramp = group.ramp[j];
            const double age0 = voice.age;
            if ((age0 - onset) * rampScale >= 1.0)
            {
                // The ramp is open from the chunk's start (it never closes again).
                std::fill (ramp, ramp + m, 1.0f);
                for (int k = 0; k < m; ++k)
                {
                    const float rate = 1.0f + 0.06f * fastmath::sinCycles ((age0 + (double) k) * wanderCycles);
                    phase[k] = (double) rate * phaseStep;
                }
            }
            else
            {
                for (int k = 0; k < m; ++k)
                {
                    const double age = age0 + (double) k;
                    ramp[k] = (float) std::min (std::max ((age - onset) * rampScale, 0.0), 1.0);
                    const float rate = 1.0f + 0.06f * fastmath::sinCycles (age * wanderCycles);
                    phase[k] = ramp[k] > 0.0f ? (double) rate * phaseStep : 0.0;
                }
            }
        }
        else
        {
            std::fill (phase, phase + m, 0.0);
        }
        std::fill (phase + m, phase + chunkSize, 0.0);
    }

    if (anyVibrato)
    {
        // The running phase of every voice at once (voices without vibrato add zeros; each voice's
        // last sum is taken at its own length).
        double current[groupSize];
        for (int j = 0; j < groupSize; ++j)
            current[j] = j < group.count ? group.voice[j]->vibPhase : 0.0;
        const int longest = *std::max_element (group.length, group.length + groupSize);
        for (int k = 0; k < longest; ++k)
        {
            for (int j = 0; j < groupSize; ++j)
            {
                current[j] += group.phase[j][k];
                group.phase[j][k] = current[j];
            }
        }
    }

    const float halfAmount = block.vibAmount * 0.5f;
    const double ratio = pitchRatio;
    for (int j = 0; j < group.count; ++j)
    {
        Voice& voice = *group.voice[j];
        const int m = group.length[j];
        const float* bend = group.bend[j];
        const float* wheel = group.wheel + group.first[j];
        float vibrato[chunkSize];
        if (group.vibrating[j])
        {
            const float* ramp = group.ramp[j];
            const double* phase = group.phase[j];
            if (m > 0)
                voice.vibPhase = phase[m - 1];
            for (int k = 0; k < m; ++k)
                vibrato[k] = ramp[k] * halfAmount * (1.0f - fastmath::cosCycles (phase[k]));
        }
        else
        {
            std::fill (vibrato, vibrato + m, 0.0f);
        }

        const float detune = voice.detune;
        double* step = group.step[j];
        for (int k = 0; k < m; ++k)
            step[k] = (double) fastmath::exp2 ((vibrato[k] + bend[k] + detune + wheel[k]) / 12.0f) * ratio;
    }
}

[[gnu::always_inline]] inline void Engine::readRecordings (Group& group) noexcept
{
    // Read positions up to the end of each recording (a position that is no number ends it too),
    // the group's voices side by side.
    double position[groupSize];
    double endPosition[groupSize];
    for (int j = 0; j < groupSize; ++j)
    {
        group.live[j] = j < group.count ? group.length[j] : 0;
        position[j] = j < group.count ? group.voice[j]->position : 0.0;
        endPosition[j] = j < group.count ? (double) group.voice[j]->sample->size() - 3.0 : 0.0;
    }

    // Every voice's positions run to the group's longest length (a voice adds zero steps past
    // its own), and a voice ends at its first position that is not before the end: positions
    // never fall (the steps are not negative and a position that is no number stays one), so
    // only the last can tell whether there is one.
    const int longest = *std::max_element (group.length, group.length + groupSize);
    for (int j = 0; j < groupSize; ++j)
        std::fill (group.step[j] + group.length[j], group.step[j] + longest, 0.0);
    for (int k = 0; k < longest; ++k)
    {
        for (int j = 0; j < groupSize; ++j)
        {
            group.readAt[j][k] = position[j];
            position[j] += group.step[j][k];
        }
    }

    for (int j = 0; j < group.count; ++j)
    {
        const double* readAt = group.readAt[j];
        const int m = group.length[j];
        if (! (readAt[m - 1] < endPosition[j]))
        {
            int live = 0;
            while (readAt[live] < endPosition[j])
                ++live;
            group.live[j] = live;
            position[j] = readAt[live];
        }
        group.voice[j]->position = position[j];

        // Catmull-Rom interpolation, then the fade-out over the recording's last samples
        // (positions only grow, so the last one tells whether the chunk reaches it).
        const auto& recording = *group.voice[j]->sample;
        const float* x = recording.data();
        const auto last = (int32_t) recording.size() - 1;
        const double end = endPosition[j];
        float* y = group.y[j];
        const int live = group.live[j];

        // The four neighbours of each read position: x[i - 1] to x[i + 2], clamped to the
        // recording. Away from its ends they lie side by side, so four positions' neighbours
        // are four loads and a transpose instead of sixteen single loads.
        float p0[chunkSize], p1[chunkSize], p2[chunkSize], p3[chunkSize];
        const auto neighbours = [&] (int k) noexcept {
            const auto i = (int32_t) readAt[k];
            p0[k] = x[std::max (i - 1, 0)];
            p1[k] = x[i];
            p2[k] = x[std::min (i + 1, last)];
            p3[k] = x[std::min (i + 2, last)];
        };
        int k = 0;
#if defined(__SSE2__)
        // Positions never fall, so the first and the last tell whether every one is clear of the
        // recording's ends.
        const bool inside = live > 0 && (int32_t) readAt[0] > 0 && (int32_t) readAt[live - 1] + 2 <= last;
        for (; k + 4 <= live; k += 4)
        {
            __m128 row[4];
            for (int q = 0; q < 4; ++q)
            {
                const auto i = (int32_t) readAt[k + q];
                if (inside || (i > 0 && i + 2 <= last))
                    row[q] = _mm_loadu_ps (x + i - 1);
                else
                    row[q] = _mm_setr_ps (x[std::max (i - 1, 0)], x[i], x[std::min (i + 1, last)], x[std::min (i + 2, last)]);
            }
            _MM_TRANSPOSE4_PS (row[0], row[1], row[2], row[3]);
            _mm_storeu_ps (p0 + k, row[0]);
            _mm_storeu_ps (p1 + k, row[1]);
            _mm_storeu_ps (p2 + k, row[2]);
            _mm_storeu_ps (p3 + k, row[3]);
        }
#endif
        for (; k < live; ++k)
            neighbours (k);

        for (k = 0; k < live; ++k)
        {
            const auto f = (float) (readAt[k] - (double) (int32_t) readAt[k]);
            y[k] = p1[k] + f * (0.5f * (p2[k] - p0[k]) + f * ((p0[k] - 2.5f * p1[k] + 2.0f * p2[k] - 0.5f * p3[k]) + f * (1.5f * (p1[k] - p2[k]) + 0.5f * (p3[k] - p0[k]))));
        }

        if (live > 0 && end - readAt[live - 1] < endFadeSamples)
        {
            for (int k = 0; k < live; ++k)
            {
                const double rest = end - readAt[k];
                if (rest < endFadeSamples)
                    y[k] *= (float) (rest / endFadeSamples);
            }
        }
    }
}

template <bool muteOn, bool toneOn>
[[gnu::always_inline]] inline void Engine::shapeAndMix (Group& group, float* mix, int n) noexcept
{
    // Fade-in, palm mute, tone and release, sample by sample, on local copies of the voices'
    // state; each sample of the mix takes the group's voices in index order.
    const float toneCoef = block.toneCoef;
    const float toneMix = 1.0f - toneCoef;
    const float muteDecay = block.muteDecay;

    float gain[groupSize], fadeLevel[groupSize], fadeStep[groupSize], muteEnv[groupSize];
    float toneState[groupSize], releaseLevel[groupSize], releaseStep[groupSize];
    int from[groupSize], to[groupSize];
    for (int j = 0; j < groupSize; ++j)
    {
        const Voice& voice = j < group.count ? *group.voice[j] : voices[0];
        gain[j] = voice.gain;
        fadeLevel[j] = voice.fadeLevel;
        fadeStep[j] = voice.fadeStep;
        muteEnv[j] = voice.muteEnv;
        toneState[j] = voice.toneState;
        releaseLevel[j] = voice.releaseLevel;
        releaseStep[j] = voice.releaseStep;
        from[j] = j < group.count ? group.first[j] : n;
        to[j] = j < group.count ? group.first[j] + group.live[j] : n;
        group.sounding[j] = true;
    }

    for (int k = 0; k < n; ++k)
    {
        // The sample's sum stays in a register while the voices add to it.
        float sum = mix[k];
        for (int j = 0; j < groupSize; ++j)
        {
            if (k < from[j] || k >= to[j])
                continue;

            float value = group.y[j][k - from[j]];

            if (fadeLevel[j] < 1.0f)
            {
                value *= fadeLevel[j];
                fadeLevel[j] += fadeStep[j];
            }

            if constexpr (muteOn)
            {
                value *= muteEnv[j];
                muteEnv[j] *= muteDecay;
            }

            // While bypassed the filter follows the signal, so switching it on mid-note starts
            // from where the signal is instead of from a stale value.
            if constexpr (toneOn)
            {
                // The same one-pole step as state + (value - state) x (1 - c), arranged so that
                // only one multiply and one add wait for the previous sample.
                toneState[j] = toneState[j] * toneCoef + value * toneMix;
                value = toneState[j];
            }
            else
            {
                toneState[j] = value;
            }

            if (releaseStep[j] > 0.0f)
            {
                releaseLevel[j] -= releaseStep[j];
                if (releaseLevel[j] <= 0.0f)
                {
                    group.sounding[j] = false;
                    to[j] = k;
                    continue;
                }
                value *= releaseLevel[j];
            }

            sum += value * gain[j];
        }
        mix[k] = sum;
    }

    for (int j = 0; j < group.count; ++j)
    {
        Voice& voice = *group.voice[j];
        voice.fadeLevel = fadeLevel[j];
        voice.muteEnv = muteEnv[j];
        voice.toneState = toneState[j];
        voice.releaseLevel = releaseLevel[j];
    }
}

KESTRUNE_VOICE_LOOPS_DISPATCH
void Engine::renderGroup (Voice* const* groupVoices, int count, float* sum, const float* wheelSemitones, int n) noexcept
{
    Group group;
    group.count = 0;
    group.wheel = wheelSemitones;
    for (int v = 0; v < count; ++v)
    {
        Voice& voice = *groupVoices[v];
        int first = 0;
        if (voice.startDelay > 0)
        {
            // A strummed voice waits frozen: no glide, vibrato, age or fade moves.
            first = std::min (voice.startDelay, n);
            voice.startDelay -= first;
        }
        if (first >= n)
            continue;

        // The samples this voice may sound in, from index 0 of its arrays.
        const int j = group.count++;
        group.voice[j] = &voice;
        group.first[j] = first;
        group.length[j] = n - first;
    }
    for (int j = group.count; j < groupSize; ++j)
        group.length[j] = 0;
    if (group.count == 0)
        return;

    pitchSteps (group);
    readRecordings (group);
    // The mute and tone switches hold for the whole block: one loop for each setting.
    if (block.muteOn)
    {
        if (block.toneOn)
            shapeAndMix<true, true> (group, sum, n);
        else
            shapeAndMix<true, false> (group, sum, n);
    }
    else
    {
        if (block.toneOn)
            shapeAndMix<false, true> (group, sum, n);
        else
            shapeAndMix<false, false> (group, sum, n);
    }

    for (int j = 0; j < group.count; ++j)
    {
        Voice& voice = *group.voice[j];
        voice.active = group.live[j] == group.length[j] && group.sounding[j];
        voice.age += (double) group.length[j];
    }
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
