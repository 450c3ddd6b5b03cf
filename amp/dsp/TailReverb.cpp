/*
 * Turns a mono block into a decaying stereo tail. prepare() sizes the buffers for a sample rate
 * and must come before process(), which otherwise writes silence. Input passes the pre-delay, a
 * high-pass and the allpass chain, then enters eight delay lines whose damped outputs feed back
 * into one another. setDecay() derives the line gains and the output level from the line lengths
 * and the rate, so prepare() ends by calling it. process() carries the state in locals and stores
 * it at the end of the block, so nothing else may touch the object meanwhile.
 */
#include "TailReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double twoPi = 6.28318530717958647692;

// Four lines' values side by side (GCC and Clang vector extensions).
typedef float Quad __attribute__ ((vector_size (4 * sizeof (float))));
// Holds buffer positions, and also takes the bit pattern of a Quad when its sign bits are cleared.
typedef int QuadInts __attribute__ ((vector_size (4 * sizeof (int))));
// process() packs the lines into whole vectors, so a count such as 6 would leave two lines out.
static_assert (TailReverb::numLines % 4 == 0);

struct LineConstants
{
    float seconds;
    float modulationHz;
};

// No two lines share a delay or a modulation rate, which keeps their echoes from falling together
// into an audible pitch.
constexpr LineConstants lineConstants[TailReverb::numLines] = {
    { 0.0297f, 0.31f },
    { 0.0371f, 0.47f },
    { 0.0411f, 0.23f },
    { 0.0437f, 0.59f },
    { 0.0533f, 0.37f },
    { 0.0599f, 0.67f },
    { 0.0673f, 0.29f },
    { 0.0731f, 0.53f },
};

// Allpass lengths at 48 kHz, in processing order; scaled with the rate.
constexpr float allpassSamples48k[TailReverb::numAllpasses] = { 229.0f, 173.0f, 607.0f, 449.0f };
} // namespace

// Lengths follow the rate, so the times stay fixed in seconds: the first line is 0.0297 * 48000 =
// 1425.6 samples at 48 kHz and twice that at 96 kHz.
void TailReverb::prepare (double rate)
{
    sampleRate = rate;
    const auto q = (float) (rate / 48000.0);
    // 16.8 samples at 48 kHz, the furthest a read swings to either side of the nominal length.
    modDepth = (float) (0.00035 * rate);

    // The modulated read reaches modDepth samples past the nominal length, so the margin must
    // cover it at every rate (a fixed 64 no longer does from about 183 kHz up).
    const auto margin = (size_t) std::max (minLineMargin, (int) std::ceil (modDepth) + 4);

    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        line.length = (float) rate * lineConstants[k].seconds;
        // The length stays fractional while the buffer size is whole: 1425.6 samples with a margin
        // of 64 give 1489 slots.
        line.buffer.assign ((size_t) line.length + margin, 0.0f);
        line.writePos = 0;
        line.dampState = 0.0f;
        // Starting phases are spread an eighth of a cycle apart, so the lines do not sway in step.
        // reset() restores the same phases.
        line.phase = (float) k / (float) numLines;
        line.phaseInc = (float) (lineConstants[k].modulationHz / rate);
    }

    for (int s = 0; s < numAllpasses; ++s)
    {
        // The read comes before the write in process(), so the buffer size is the delay itself.
        // The extra slot keeps it from ever being zero.
        allpasses[(size_t) s].buffer.assign ((size_t) (allpassSamples48k[s] * q) + 1, 0.0f);
        allpasses[(size_t) s].index = 0;
    }

    predelay.buffer.assign ((size_t) (0.012 * rate) + 1, 0.0f);
    predelay.index = 0;
    hpState = 0.0f;

    // One-pole coefficients, 1 - exp(-2 pi f / rate): at 48 kHz about 0.021 for the high-pass and
    // 0.49 for the damping.
    hpCoef = (float) (1.0 - std::exp (-twoPi * 160.0 / rate));
    dampCoef = (float) (1.0 - std::exp (-twoPi * 5200.0 / rate));

    // Zero matches no real rate, so setDecay() cannot return early and works out the gains for the
    // lengths just set.
    gainsRate = 0.0;
    setDecay (decay);
}

// Leaves the sizes, coefficients and gains alone, so processing can go on at once without another
// prepare().
void TailReverb::reset() noexcept
{
    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePos = 0;
        line.dampState = 0.0f;
        line.phase = (float) k / (float) numLines;
    }

    const auto clear = [] (Stage& stage) {
        std::fill (stage.buffer.begin(), stage.buffer.end(), 0.0f);
        stage.index = 0;
    };
    for (auto& stage : allpasses)
        clear (stage);
    clear (predelay);

    hpState = 0.0f;
}

void TailReverb::setDecay (float seconds) noexcept
{
    // NaN is tested for by name because it fails every comparison and std::min would hand it
    // straight on into the gains.
    const float clamped = seconds < minDecay || std::isnan (seconds) ? minDecay : std::min (seconds, maxDecay);

    // Asked once per block: the gains are only worked out again when the time moves.
    if (clamped == decay && gainsRate == sampleRate)
        return;

    decay = clamped;
    gainsRate = sampleRate;

    // -60 dB is a factor of 10^-3, shared out by the part of the decay time one pass takes. For
    // 1425.6 samples at 48 kHz and 2 s that is 10^-0.0446, about 0.90 per pass.
    for (auto& line : lines)
        line.gain = std::pow (10.0f, (float) (-3.0 * line.length / (sampleRate * decay)));

    // Longer tails build up more energy, so the output is turned down: about 0.35 at 2 s and 0.17
    // at 12 s.
    outGain = 0.6f / std::sqrt (decay + 1.0f);
}

void TailReverb::process (const float* input, float* left, float* right, int n) noexcept
{
    if (predelay.buffer.empty())
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        return;
    }

    // The block runs on local copies of the state, the eight lines four at a time in vectors. Every
    // lane does the operations the per-sample form always did, in the same order (the sum over the
    // lines too), so the output is the same to the bit.
    constexpr int quads = numLines / 4;
    Quad phase[quads], phaseInc[quads], length[quads], gain[quads], dampState[quads], sizeF[quads];
    QuadInts size[quads], writePos[quads];
    float* buffer[numLines];

    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        const int q = k / 4, lane = k % 4;
        phase[q][lane] = line.phase;
        phaseInc[q][lane] = line.phaseInc;
        length[q][lane] = line.length;
        gain[q][lane] = line.gain;
        dampState[q][lane] = line.dampState;
        size[q][lane] = (int) line.buffer.size();
        sizeF[q][lane] = (float) line.buffer.size();
        writePos[q][lane] = (int) line.writePos;
        buffer[k] = line.buffer.data();
    }

    float* allpassBuffer[numAllpasses];
    int allpassSize[numAllpasses], allpassIndex[numAllpasses];
    for (int s = 0; s < numAllpasses; ++s)
    {
        allpassBuffer[s] = allpasses[(size_t) s].buffer.data();
        allpassSize[s] = (int) allpasses[(size_t) s].buffer.size();
        allpassIndex[s] = (int) allpasses[(size_t) s].index;
    }

    float* const pre = predelay.buffer.data();
    const int preSize = (int) predelay.buffer.size();
    int preIndex = (int) predelay.index;
    float hp = hpState;
    const float hpK = hpCoef, out = outGain, dampK = dampCoef, depth = modDepth;
    const QuadInts magnitude = QuadInts {} + 0x7fffffff;

    for (int i = 0; i < n; ++i)
    {
        // Reading the slot before overwriting it yields the sample from preSize calls ago.
        const float p = pre[preIndex];
        pre[preIndex] = input[i];
        if (++preIndex == preSize)
            preIndex = 0;

        // hp is a low-pass that follows the slow part of the signal; subtracting it leaves the
        // high-pass output.
        hp += (p - hp) * hpK;
        float h = p - hp;

        for (int s = 0; s < numAllpasses; ++s)
        {
            // An impulse of 1 leaves at once as -0.6, then returns one buffer length later as 1 -
            // 0.6 * 0.6 = 0.64, with weaker repeats after it.
            float& slot = allpassBuffer[s][allpassIndex[s]];
            const float b = slot;
            const float v = h + allpassCoef * b;
            slot = v;
            h = b - allpassCoef * v;
            if (++allpassIndex[s] == allpassSize[s])
                allpassIndex[s] = 0;
        }

        alignas (16) int first[numLines], second[numLines];
        Quad frac[quads];
        for (int q = 0; q < quads; ++q)
        {
            const Quad stepped = phase[q] + phaseInc[q];
            // One subtraction is enough because the increment is far below a full cycle.
            phase[q] = stepped >= 1.0f ? stepped - 1.0f : stepped;

            // |phase - 0.5| by clearing the sign bit, as std::abs does.
            const Quad centred = (Quad) ((QuadInts) (phase[q] - 0.5f) & magnitude);
            // A triangle from +1 at phase 0 to -1 at phase 0.5 and back, so the first line's delay
            // runs between 1408.8 and 1442.4 samples at 48 kHz.
            const Quad tri = 4.0f * centred - 1.0f;
            const Quad delay = length[q] + depth * tri;
            const Quad w = __builtin_convertvector(writePos[q], Quad) - delay;

            // The read position lies in [0, size] (the modulated delay is shorter than the buffer),
            // so truncation is the floor, and a position rounded up to the size wraps to 0.
            const Quad r = w < 0.0f ? w + sizeF[q] : w;
            const QuadInts whole = __builtin_convertvector(r, QuadInts);
            frac[q] = r - __builtin_convertvector(whole, Quad);
            const QuadInts i0 = whole >= size[q] ? whole - size[q] : whole;
            const QuadInts i1 = i0 + 1 == size[q] ? 0 : i0 + 1;
            std::memcpy (first + 4 * q, &i0, sizeof (i0));
            std::memcpy (second + 4 * q, &i1, sizeof (i1));
        }

        alignas (16) float a[numLines], b[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            // Each line has its own buffer, so these loads are done one by one through plain
            // arrays.
            a[k] = buffer[k][first[k]];
            b[k] = buffer[k][second[k]];
        }

        alignas (16) float o[numLines], written[numLines];
        for (int q = 0; q < quads; ++q)
        {
            Quad qa, qb;
            std::memcpy (&qa, a + 4 * q, sizeof (qa));
            std::memcpy (&qb, b + 4 * q, sizeof (qb));
            const Quad sample = qa + (qb - qa) * frac[q];
            // The low-pass sits inside the feedback loop, so highs lose a little more on every
            // pass and die away sooner than lows.
            dampState[q] += (sample - dampState[q]) * dampK;
            const Quad lineOut = dampState[q] * gain[q];
            std::memcpy (o + 4 * q, &lineOut, sizeof (lineOut));
        }

        float sum = 0.0f;
        for (int k = 0; k < numLines; ++k)
            sum += o[k];
        // This is 2 / numLines and must change with the line count. Taking it from every line is a
        // reflection that keeps the energy: a lone 1 becomes 0.75 and seven times -0.25, whose
        // squares add up to 1.
        const float feedback = 0.25f * sum;

        for (int q = 0; q < quads; ++q)
        {
            Quad lineOut;
            std::memcpy (&lineOut, o + 4 * q, sizeof (lineOut));
            const Quad back = (h + lineOut) - feedback;
            std::memcpy (written + 4 * q, &back, sizeof (back));
        }

        // Writing waits until here because the feedback needs the outputs of all eight lines.
        for (int k = 0; k < numLines; ++k)
            buffer[k][writePos[k / 4][k % 4]] = written[k];
        for (int q = 0; q < quads; ++q)
            writePos[q] = writePos[q] + 1 == size[q] ? 0 : writePos[q] + 1;

        // Even lines go left and odd lines right, so the channels share no line directly.
        left[i] = (o[0] - o[2] + o[4] - o[6]) * out;
        right[i] = (o[1] - o[3] + o[5] - o[7]) * out;
    }

    // Whatever the loop advanced must be stored again, or the next block would start from old
    // positions and click.
    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        line.phase = phase[k / 4][k % 4];
        line.dampState = dampState[k / 4][k % 4];
        line.writePos = (uint64_t) writePos[k / 4][k % 4];
    }
    for (int s = 0; s < numAllpasses; ++s)
        allpasses[(size_t) s].index = (uint64_t) allpassIndex[s];
    predelay.index = (uint64_t) preIndex;
    hpState = hp;
}
