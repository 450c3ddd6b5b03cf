/*
 * Plays guitar notes through a fixed set of voices. A start picks a string and fret, frees that
 * string and fills one voice; glides and releases then only change that voice's targets, and
 * render moves the voices on in chunks, scales their sum and advances the clock. The clock also
 * stamps each new voice, which lets a bank switch tell notes to fade from notes to keep. After a
 * switch oldBank stays set until a render finds no active voice reading it. Fade and release steps
 * are per sample at the current rate, so prepare silences the voices when it sets one.
 */
#include "guitar/dsp/Engine.h"

#include "guitar/dsp/Fingering.h"
#include "plugin/Decibels.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <numbers>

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
} // namespace

Engine::Engine() noexcept
{
    // The widest loops the processor runs (a build for another processor family has the portable
    // ones only).
    const auto widest = cpu::widestBuild (voice_loops::renderGroups());
    isa = widest.isa;
    renderGroup = widest.loops;
    // Fret 0 is the open string, so a silent string needs -1.
    for (auto& fret : displayFret)
        fret.store (-1);
}

bool Engine::useInstructionSet (cpu::Isa newIsa) noexcept
{
    const auto loops = cpu::exactBuild (voice_loops::renderGroups(), newIsa);
    if (loops == nullptr)
        return false;
    isa = newIsa;
    renderGroup = loops;
    return true;
}

bool Engine::prepare (double hostSampleRate) noexcept
{
    if (! std::isfinite (hostSampleRate) || hostSampleRate <= 0.0)
        return false;

    sampleRate = hostSampleRate;
    // At a 96000 Hz host this is 0.5: an unbent note moves on half a recorded frame per output
    // sample.
    pitchRatio = recordingRate / hostSampleRate;
    silenceAll();
    wheelNow = 0.0f;
    updateDisplay (-1);
    return true;
}

void Engine::setBank (const SampleBank* newBank, int64_t keepFrom) noexcept
{
    // Only a repeated bank returns here; a repeated null goes on and silences everything again.
    if (newBank == bank && newBank != nullptr)
        return;

    // Only one earlier bank can be tracked, so voices left from the switch before this one have to
    // stop before oldBank is reused.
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
        // A new gain of zero would make the ratio infinite or no number; the voices then keep
        // their gain unscaled.
        const float gainRatio = std::isfinite (ratio) ? ratio : 1.0f;
        for (auto& voice : voices)
        {
            if (! voice.active)
                continue;
            // Compares the time of the start call, not of the sound, so a kept note may still be
            // waiting out its strum delay.
            const bool keeps = voice.startClock >= keepFrom;
            if (voice.startDelay > 0 && ! keeps)
            {
                voice.active = false; // not sounding yet
                continue;
            }
            if (! keeps)
                releaseVoice (voice, bankFadeMs);
            // If the old gain is 1 and the new one 2, the voice is halved here and doubled again
            // by the output gain in render.
            voice.gain *= gainRatio;
            // Set only when a voice remains, so that a switch with nothing sounding leaves no old
            // bank to keep alive.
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

// Tells whether the voice's sample vector lies inside the bank's table, by its address alone.
// Inactive voices keep their last pointer, so callers test active first.
bool Engine::readsFrom (const Voice& voice, const SampleBank& from) const noexcept
{
    // Pointers into different banks are compared through std::less, whose order is total.
    const std::less<const std::vector<float>*> before;
    return ! before (voice.sample, &from.samples.front().front()) && ! before (&from.samples.back().back(), voice.sample);
}

float Engine::nextRandom() noexcept
{
    // The unsigned state wraps modulo 2^32. Its top 24 bits, scaled by 2^-23 and shifted down by
    // 1, give a value in [-1, 1); a state of 0x80000000 gives 0.
    rngState = rngState * 1664525u + 1013904223u;
    return (float) (rngState >> 8) * 0x1.0p-23f - 1.0f;
}

void Engine::releaseVoice (Voice& voice, double milliseconds) noexcept
{
    voice.held = false;
    const auto step = (float) (1.0 / std::max (milliseconds * 0.001 * sampleRate, 1.0));
    // Keeps the faster step, so a later, slower release cannot prolong a fade. At 48 kHz, 10 ms is
    // a step of 1/480; zero or negative times give a step of 1.
    voice.releaseStep = std::max (voice.releaseStep, step);
}

// Starting from the present bend lets a new glide interrupt a running one without a jump in pitch.
// Because the voice takes the new note, releaseNote and leadVoice find it under that note and no
// longer under the old one. The index must be a real voice, not the -1 that leadVoice can return.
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

// The display keeps its last values until the next update.
void Engine::silence() noexcept
{
    silenceAll();
}

void Engine::start (int note, float velocity, Attack attack, int preferredString, int delaySamples) noexcept
{
    if (bank == nullptr || note < lowestNote || note > highestNote)
        return;

    fingering::Request request;
    request.note = note;
    request.chords = settings.mode == Mode::chords;
    request.handPosition = handPosition;
    request.preferredString = preferredString;
    request.recorded = fingering::recordedStrings (*bank, note);
    // Counted before the chosen string is freed below, because releasing a voice clears its held
    // flag.
    if (request.chords)
        for (const auto& voice : voices)
            if (voice.active && voice.held)
                ++request.heldVoices[(size_t) voice.string];

    const auto place = fingering::choosePlace (request);
    // Leaving here changes nothing: no voice is released, the hand stays, and no random number is
    // drawn.
    if (place.string < 0)
        return;

    // Free the string first, so that its voices become the first ones to steal.
    for (auto& voice : voices)
        if (voice.active && voice.string == place.string)
            releaseVoice (voice, stringTakenReleaseMs);

    auto& voice = voices[(size_t) fingering::voiceToTake (voices)];
    handPosition = fingering::handAfter (handPosition, place.fret);

    const float r1 = nextRandom();
    const float r2 = nextRandom();
    const bool isLegato = attack == Attack::legato;
    const float v = velocity > 0.0f ? std::min (velocity, 1.0f) : 0.0f; // no number counts as 0

    // Clears everything the stolen voice left behind, such as its bend and release, before the new
    // note is filled in.
    voice = Voice {};
    voice.active = true;
    voice.sample = &bank->samples[(size_t) place.string][(size_t) place.fret];
    voice.string = place.string;
    voice.fret = place.fret;
    voice.note = note;
    voice.held = true;
    // 2160 frames are 45 ms of a 48 kHz recording.
    voice.position = isLegato ? legatoStartPosition : 0.0;
    // Velocity 0 still sounds at 0.3 and velocity 1 at full level; 0.5 gives about 0.41 * 0.7 +
    // 0.3 = 0.58. The random part varies this by up to 6 percent, so repeated notes differ.
    voice.gain = (isLegato ? 0.85f : 1.0f) * (std::pow (v, 1.3f) * 0.7f + 0.3f) * (1.0f + 0.06f * r1);
    voice.detune = 0.03f * r2;
    voice.fadeLevel = 0.0f;
    // At 48 kHz the fade-in takes 384 samples for a legato note and 24 for a picked one.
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
        // Time goes on without a bank, so start stamps stay comparable with keepFrom.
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
        // Squared, so the mute acts strongly early in its range: at 0.5, open is 0.25, the decay
        // constant 0.22 s and the mute cut-off 2450 Hz.
        const double open = (1.0 - a) * (1.0 - a);
        block.muteOn = a > 0.01f;
        block.muteDecay = (float) std::exp (-1.0 / ((0.6 * open + 0.07) * rate));

        // Runs exponentially from 400 Hz at tone 0 to 20000 Hz at tone 1. The lower of this and
        // the mute cut-off wins, so full tone without mute bypasses the filter.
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
        shaping.volumeGain = dbToGain (p.volume);
        shaping.volume = p.volume;
    }

    // Turns cents into semitones: a depth of 35 gives 0.35, and a full modulation wheel adds 0.6.
    block.vibAmount = (p.vibDepth + 60.0f * modWheel) * 0.01f;
    // In samples; a full modulation wheel removes the delay altogether.
    block.vibOnset = (1.0 - modWheel) * p.vibDelay * 0.001 * rate;
    block.vibRampScale = 1.0 / (0.4 * rate);
    block.vibPhaseStep = p.vibRate / rate;
    // Turns 4.4 radians per second, about 0.7 Hz, into cycles per sample.
    block.wanderCycles = 4.4 / (2.0 * std::numbers::pi * rate);

    const float wheelCoef = shaping.wheelCoef;
    const float outputGain = bank->gain * shaping.volumeGain;
    const float wheelTarget = touch.pitchWheel;

    constexpr int chunkSize = voice_loops::chunkSize;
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
            // Compared as bits, so that a value that is no number can settle too.
            settled = std::bit_cast<uint32_t> (next) == std::bit_cast<uint32_t> (wheelNow);
            wheelNow = next;
            wheel[k] = wheelNow * p.wheelRange;
        }
        // Fills nothing if the wheel was still moving at the end of the chunk.
        std::fill (wheel + k, wheel + length, wheelNow * p.wheelRange);
        std::fill (sum, sum + length, 0.0f);

        // A few voices at a time rather than sample by sample: each sample still sums its voices
        // in index order, so the result is the same.
        Voice* group[voice_loops::groupSize];
        int count = 0;
        for (auto& voice : voices)
        {
            if (! voice.active)
                continue;
            group[count++] = &voice;
            if (count == voice_loops::groupSize)
            {
                renderGroup (block, pitchRatio, group, count, sum, wheel, length);
                count = 0;
            }
        }
        // The last group may be smaller than groupSize.
        if (count > 0)
            renderGroup (block, pitchRatio, group, count, sum, wheel, length);

        for (int k = 0; k < length; ++k)
            out[start + k] = sum[k] * outputGain;
    }

    clock += n;

    // Clearing oldBank tells the caller, through fadingBank, that the bank is no longer read, so
    // this must wait until the voices have been rendered.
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
        // Notes waiting for their strum and notes faded to 0.3 or below count as silent. If
        // several voices share a string, the one with the highest index is shown.
        if (voice.active && voice.startDelay == 0 && voice.releaseLevel > 0.3f)
        {
            frets[(size_t) voice.string] = voice.fret;
            if (voice.held && voice.note == leadNote)
                bend = voice.bendNow;
        }
    }

    for (size_t i = 0; i < frets.size(); ++i)
        displayFret[i].exchange (frets[i]);

    // With the wheel at 0.5, a range of 2 and a lead bend of 1, the display shows 2 semitones.
    displayBend.exchange (wheelNow * settings.wheelRange + bend);
}
} // namespace guitar
