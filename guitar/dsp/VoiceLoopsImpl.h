// The voice loops behind VoiceLoops.h, included once per instruction set by VoiceLoops_<isa>.cpp
// with GUITAR_VOICE_LOOPS_NAMESPACE naming that set and GUITAR_VOICE_LOOPS_ACCESSOR the function in
// voice_loops::detail that hands them out. Everything here has internal linkage or lives
// in the set's own namespace, and calls nothing from the standard library but std::vector's data
// and size (integer code, alike in every build), so the linker can never hand a wider build of a
// shared function to the baseline loops.

#if ! defined(GUITAR_VOICE_LOOPS_NAMESPACE) || ! defined(GUITAR_VOICE_LOOPS_ACCESSOR)
#error "Define GUITAR_VOICE_LOOPS_NAMESPACE and GUITAR_VOICE_LOOPS_ACCESSOR before including VoiceLoopsImpl.h"
#endif

#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "guitar/dsp/FastMath.h"
#include "guitar/dsp/VoiceLoops.h"

namespace guitar::voice_loops::GUITAR_VOICE_LOOPS_NAMESPACE
{
namespace
{
// The mix fades a recording out over its last samples.
constexpr double endFadeSamples = 2400.0;

using fastmath::greater;
using fastmath::lesser;

// std::fill, written out as the library has it.
template <typename T>
[[gnu::always_inline]] inline void fill (T* from, T* to, T value) noexcept
{
    for (; from != to; ++from)
        *from = value;
}

struct Group
{
    int count; // voices that sound in this chunk
    Voice* voice[groupSize];
    int first[groupSize]; // chunk index of each voice's first sample (after a strum delay)
    int length[groupSize]; // samples from there to the chunk's end (0 beyond count)
    int live[groupSize]; // samples read before the recording ended
    bool vibrating[groupSize];
    bool sounding[groupSize]; // false once the release ended
    const float* wheel; // wheel semitones from the chunk's start
    float bend[groupSize][chunkSize];
    float ramp[groupSize][chunkSize];
    double phase[groupSize][chunkSize];
    double step[groupSize][chunkSize];
    double readAt[groupSize][chunkSize];
    float y[groupSize][chunkSize];
};

[[gnu::always_inline]] inline int longestLength (const Group& group) noexcept
{
    int longest = group.length[0];
    for (int j = 1; j < groupSize; ++j)
        longest = greater (longest, group.length[j]);
    return longest;
}

// The steps of rendering a group of voices, each built into renderGroup, so that every build of
// the loops vectorises them for its own instruction set. The loops that carry a value from one
// sample to the next (the vibrato phase, the read position, the envelopes and the tone filter) run
// the group's voices side by side, so that their chains overlap instead of waiting on each other;
// every voice still computes exactly what it would alone, and each sample of the mix still sums its
// voices in index order.

[[gnu::always_inline]] inline void pitchSteps (Group& group, const BlockConstants& block, double pitchRatio) noexcept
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
            glided = lesser (voice.bendLeft, m);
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
        fill (bend + glided, bend + m, voice.bendNow);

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
                fill (ramp, ramp + m, 1.0f);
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
                    ramp[k] = (float) lesser (greater ((age - onset) * rampScale, 0.0), 1.0);
                    const float rate = 1.0f + 0.06f * fastmath::sinCycles (age * wanderCycles);
                    phase[k] = ramp[k] > 0.0f ? (double) rate * phaseStep : 0.0;
                }
            }
        }
        else
        {
            fill (phase, phase + m, 0.0);
        }
        fill (phase + m, phase + chunkSize, 0.0);
    }

    if (anyVibrato)
    {
        // The running phase of every voice at once (voices without vibrato add zeros; each voice's
        // last sum is taken at its own length).
        double current[groupSize];
        for (int j = 0; j < groupSize; ++j)
            current[j] = j < group.count ? group.voice[j]->vibPhase : 0.0;
        const int longest = longestLength (group);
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
            fill (vibrato, vibrato + m, 0.0f);
        }

        const float detune = voice.detune;
        double* step = group.step[j];
        for (int k = 0; k < m; ++k)
            step[k] = (double) fastmath::exp2 ((vibrato[k] + bend[k] + detune + wheel[k]) / 12.0f) * ratio;
    }
}

[[gnu::always_inline]] inline void readRecordings (Group& group) noexcept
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
    const int longest = longestLength (group);
    for (int j = 0; j < groupSize; ++j)
        fill (group.step[j] + group.length[j], group.step[j] + longest, 0.0);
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
            p0[k] = x[greater (i - 1, 0)];
            p1[k] = x[i];
            p2[k] = x[lesser (i + 1, last)];
            p3[k] = x[lesser (i + 2, last)];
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
                    row[q] = _mm_setr_ps (x[greater (i - 1, 0)], x[i], x[lesser (i + 1, last)], x[lesser (i + 2, last)]);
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
[[gnu::always_inline]] inline void shapeAndMix (Group& group, const BlockConstants& block, float* mix, int n) noexcept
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
        // Places beyond the group's voices copy the first one's state and never sound.
        const Voice& voice = *group.voice[j < group.count ? j : 0];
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

void renderGroup (const BlockConstants& constants, double pitchRatio, Voice* const* groupVoices, int count, float* sum,
                  const float* wheelSemitones, int n) noexcept
{
    const BlockConstants block = constants;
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
            first = lesser (voice.startDelay, n);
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

    pitchSteps (group, block, pitchRatio);
    readRecordings (group);
    // The mute and tone switches hold for the whole block: one loop for each setting.
    if (block.muteOn)
    {
        if (block.toneOn)
            shapeAndMix<true, true> (group, block, sum, n);
        else
            shapeAndMix<true, false> (group, block, sum, n);
    }
    else
    {
        if (block.toneOn)
            shapeAndMix<false, true> (group, block, sum, n);
        else
            shapeAndMix<false, false> (group, block, sum, n);
    }

    for (int j = 0; j < group.count; ++j)
    {
        Voice& voice = *group.voice[j];
        voice.active = group.live[j] == group.length[j] && group.sounding[j];
        voice.age += (double) group.length[j];
    }
}
} // namespace
} // namespace guitar::voice_loops::GUITAR_VOICE_LOOPS_NAMESPACE

namespace guitar::voice_loops::detail
{
RenderGroup GUITAR_VOICE_LOOPS_ACCESSOR() noexcept { return GUITAR_VOICE_LOOPS_NAMESPACE::renderGroup; }
} // namespace guitar::voice_loops::detail
