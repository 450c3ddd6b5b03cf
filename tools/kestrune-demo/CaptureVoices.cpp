/*
 * Holds the voicings of the demo's amps and pedals and turns one into a complete model document.
 * voiceFor finds or derives a voicing; captureDocument picks a layer shape and the matching role
 * table, lets design write the signal chain into the layers, and then reads config and weights
 * back from the designer. Within design the layers pass numbered signals along, so a signal has to
 * be written by an earlier layer before a later one taps it.
 */
#include "CaptureVoices.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "FilterDesign.h"
#include "StableHash.h"
#include "WaveNetDesigner.h"

namespace demo
{
namespace
{
CaptureVoice amp (std::string name, Gain gain, double tight, double bright, std::vector<double> stages, double smoothing,
                  double toneCut, double presence, double level, double asymmetry = 0.1)
{
    CaptureVoice v;
    v.name = std::move (name);
    v.gain = gain;
    v.tight = tight;
    v.bright = bright;
    v.stageGains = std::move (stages);
    v.smoothing = smoothing;
    v.toneCut = toneCut;
    v.presence = presence;
    v.level = level;
    v.asymmetry = asymmetry;
    return v;
}

CaptureVoice pedal (std::string name, Gain gain, double tight, double bright, double drive, double toneCut, double level,
                    double asymmetry)
{
    // A pedal is an amp voicing with a single clipping stage, fixed smoothing and no presence
    // lift. The flag set afterwards selects the layer shape and the role table in captureDocument.
    auto v = amp (std::move (name), gain, tight, bright, { drive }, 7000, toneCut, 0.0, level, asymmetry);
    v.pedal = true;
    return v;
}

// The factory rigs' captures. Gains multiply a guitar signal that peaks around 0.5; each clipping
// stage flattens out just above 1.
const std::vector<CaptureVoice>& voices()
{
    static const std::vector<CaptureVoice> table {
        //   name                          class         tight bright stages             smooth  tone  pres  level
        amp ("Smooth Overdrive Lead", Gain::high, 0.3, 0.3, { 8, 5 }, 7000, 10500, 0.1, 0.5),
        amp ("Thrash Stack", Gain::high, 0.85, 0.5, { 10, 7, 3 }, 11500, 12000, 0.5, 0.45),
        amp ("Bright Blues Clean", Gain::clean, 0.2, 0.35, { 1.0 }, 12000, 11500, 0.1, 1.0),
        amp ("Vintage Major Stack", Gain::crunch, 0.4, 0.5, { 4, 2.5 }, 11000, 11000, 0.3, 0.6, 0.2),
        amp ("Neo-Classical Lead Stack", Gain::high, 0.6, 0.4, { 9, 6, 3 }, 10500, 11000, 0.3, 0.45),
        amp ("American Twin Clean", Gain::clean, 0.3, 0.3, { 0.7 }, 12000, 12000, 0.15, 1.0, 0.0),
        amp ("Class A Chime", Gain::crunch, 0.35, 0.9, { 1.8 }, 12000, 12000, 0.5, 0.8, 0.3),
        amp ("Compressed Funk Clean", Gain::clean, 0.5, 0.25, { 1.4 }, 12000, 11500, 0.1, 0.9, 0.0),
        amp ("Ambient Clean", Gain::clean, 0.1, 0.1, { 0.6 }, 12000, 10000, 0.0, 1.0, 0.0),
        amp ("Texas Pushed Clean", Gain::crunch, 0.3, 0.4, { 2.4 }, 12000, 11500, 0.2, 0.8, 0.2),
        amp ("Edge of Breakup", Gain::crunch, 0.25, 0.4, { 3.0 }, 12000, 12000, 0.2, 0.75, 0.15),
        amp ("Classic Rock Crunch", Gain::crunch, 0.4, 0.45, { 4.5, 2.5 }, 11000, 11500, 0.3, 0.6, 0.15),
        amp ("Hot Plexi", Gain::high, 0.4, 0.55, { 6, 4 }, 11000, 11500, 0.35, 0.55, 0.15),
        amp ("Cranked Stack Lead", Gain::high, 0.5, 0.45, { 8, 6 }, 10500, 11000, 0.3, 0.5),
        amp ("Doom Heavy", Gain::high, 0.0, 0.2, { 10, 6 }, 6500, 10000, 0.1, 0.5, 0.2),
        amp ("Stoner Orange", Gain::high, 0.25, 0.3, { 9, 5 }, 7000, 10500, 0.15, 0.5, 0.25),
        amp ("Progressive Mark Lead", Gain::high, 0.7, 0.5, { 10, 6, 3 }, 10500, 11500, 0.4, 0.45),
        amp ("Modern High Gain", Gain::high, 0.85, 0.45, { 12, 8, 4 }, 11000, 11500, 0.45, 0.45),
        amp ("Djent High Gain", Gain::high, 0.95, 0.6, { 14, 8, 4 }, 12000, 12000, 0.6, 0.45),

        //     name                           class         tight bright drive tone  level asym
        pedal ("Green Overdrive Pedal", Gain::crunch, 0.9, 0.3, 6, 4000, 0.9, 0.1),
        pedal ("Treble Booster Pedal", Gain::crunch, 0.95, 0.9, 2.5, 10000, 1.0, 0.3),
        pedal ("Clean Boost Pedal", Gain::clean, 0.1, 0.1, 0.9, 12000, 2.0, 0.0),
        pedal ("Fuzz Pedal", Gain::high, 0.2, 0.2, 40, 3500, 0.7, 0.6),
        pedal ("Blues Driver Pedal", Gain::crunch, 0.5, 0.3, 4, 5500, 0.9, 0.2),
        pedal ("Tight Boost Pedal", Gain::clean, 1.0, 0.4, 1.2, 9000, 1.6, 0.0),
        pedal ("Chainsaw Distortion Pedal", Gain::high, 0.6, 1.0, 30, 7000, 0.7, 0.1),
    };
    return table;
}

WaveNetDesigner::Curve curveFor (Gain gain, double asymmetry)
{
    WaveNetDesigner::Curve c;
    // Crunch and high gain share one curve; what separates them is the stage gains in front of it.
    if (gain == Gain::clean)
    {
        c.knee1 = 0.5, c.knee2 = 1.6, c.slope2 = 0.4;
    }
    else
    {
        c.knee1 = 0.35, c.knee2 = 1.1, c.slope2 = 0.3;
    }
    // Scaling both negative knees makes that half bend later: an asymmetry of 0.2 moves 0.35 to
    // 0.42 and 1.1 to 1.32.
    c.negativeKnee1 = c.knee1 * (1.0 + asymmetry);
    c.negativeKnee2 = c.knee2 * (1.0 + asymmetry);
    c.negativeSlope2 = c.slope2;
    return c;
}

/** Where each stage of the chain lives in a layer table. */
struct Roles
{
    // Indices into the designer's layers. A value of -1 marks a missing stage, which design checks
    // for stage2 and stage3 alone; the other roles must name a real layer.
    int box1, box2, box3, pre, stage1, smooth, stage2, stage3, out;
};

constexpr Roles standardRoles { 0, 1, 3, 14, 15, 16, 17, 18, 22 };
// The role numbers index the two lists below, so all three change together. Role box3, for
// instance, is layer 2 with kernel 5 and dilation 17, which fits its taps at lags 0, 17, 34, 51
// and 68.
constexpr Roles pedalRoles { 0, 1, 2, 3, 4, 5, -1, -1, 6 };
const std::vector<int> pedalKernels { 3, 5, 5, 15, 1, 6, 1 };
const std::vector<int> pedalDilations { 1, 3, 17, 1, 1, 1, 1 };

// Numbers the signals that layers hand to each other; a tap names its source by one of these
// values.
enum Residual
{
    input = 0,
    preFiltered = 1,
    lowBand = 2,
    delayed = 3,
    stage1Out = 4,
    smoothed = 5,
    stage2Out = 6,
    stage3Out = 7
};

// Writes the voicing into the layers from input to output. The last argument of filter is true
// exactly where a layer reads and rewrites the same signal, as the second and third low-band steps
// do.
void design (WaveNetDesigner& d, const CaptureVoice& v, const Roles& r)
{
    using Tap = WaveNetDesigner::Tap;

    // A low band (boxcar cascade, linear phase, 41 samples of delay) and the input delayed to match:
    // their difference is a low cut near 250 Hz.
    d.filter (r.box1, lowBand, { { input, 0, 1.0 / 3 }, { input, 1, 1.0 / 3 }, { input, 2, 1.0 / 3 } }, false);
    // The delays follow the centres of the three averages: 1 sample here, then 6 and 34, which
    // makes 41. If they differed from the low band's delay, the subtraction further down would no
    // longer line up.
    d.filter (r.box1, delayed, { { input, 1, 1.0 } }, false);
    std::vector<Tap> box2, box3;
    // Five taps of 0.2 sum to 1, so the low band keeps its level at the lowest frequencies and a
    // tight value of 1 can cancel it there.
    for (int m = 0; m < 5; ++m)
    {
        box2.push_back ({ lowBand, 3 * m, 0.2 });
        box3.push_back ({ lowBand, 17 * m, 0.2 });
    }
    d.filter (r.box2, lowBand, box2, true);
    d.filter (r.box2, delayed, { { delayed, 6, 1.0 } }, true);
    d.filter (r.box3, lowBand, box3, true);
    d.filter (r.box3, delayed, { { delayed, 34, 1.0 } }, true);

    // Treble emphasis over the low-cut signal: centre tap plus bright x (centre - low-pass).
    const auto lowPass = windowedSincLowPass (15, 1500.0 / 48000.0);
    std::vector<Tap> pre;
    for (int lag = 0; lag < 15; ++lag)
    {
        // With bright at 0 the centre tap alone remains, with weight 1, and the other lags are
        // skipped as zeros.
        const double c = (lag == 7 ? 1.0 + v.bright : 0.0) - v.bright * lowPass[(size_t) lag];
        if (c == 0.0)
            continue;
        // Using the same weight on both signals filters their difference, delayed minus tight
        // times the low band, so one layer does the low cut and the treble emphasis together.
        pre.push_back ({ delayed, lag, c });
        pre.push_back ({ lowBand, lag, -v.tight * c });
    }
    d.filter (r.pre, preFiltered, pre, false);

    const auto curve = curveFor (v.gain, v.asymmetry);
    // The first gain is read without a size check, so a voicing needs at least one stage.
    const auto& g = v.stageGains;
    d.saturate (r.stage1, stage1Out, { { preFiltered, 0, g[0] } }, curve);

    std::vector<Tap> smooth;
    const auto smoothTaps = windowedSincLowPass (6, v.smoothing / 48000.0);
    for (int lag = 0; lag < 6; ++lag)
        smooth.push_back ({ stage1Out, lag, smoothTaps[(size_t) lag] });
    d.filter (r.smooth, smoothed, smooth, false);

    // Tracks the signal the closing tone filter should read, since stages may be left out. For the
    // dark variant, samples three apart are half a period apart at 8 kHz (48000 / 8000 = 6
    // samples), so their average cancels there.
    int last = smoothed;
    if (g.size() > 1 && r.stage2 >= 0)
    {
        // dark voicings also average two samples three apart: a gentle notch at 8 kHz against fizz
        if (v.smoothing < 7500)
            d.saturate (r.stage2, stage2Out, { { smoothed, 0, g[1] * 0.5 }, { smoothed, 3, g[1] * 0.5 } }, curve);
        else
            d.saturate (r.stage2, stage2Out, { { smoothed, 0, g[1] } }, curve);
        last = stage2Out;
    }
    // This stage reads stage2Out, so a role table that offers stage3 must offer stage2 as well.
    if (g.size() > 2 && r.stage3 >= 0)
    {
        d.saturate (r.stage3, stage3Out, { { stage2Out, 0, g[2] } }, curve);
        last = stage3Out;
    }

    // Closing tone: a low-pass plus a presence lift (centre minus a 3 kHz low-pass), 15 taps.
    const auto tone = windowedSincLowPass (15, v.toneCut / 48000.0);
    const auto body = windowedSincLowPass (15, 3000.0 / 48000.0);
    // Starts as zeros, so head taps beyond the 15 set here add nothing. headTaps must not be
    // smaller than 15.
    std::array<double, WaveNetDesigner::headTaps> head {};
    for (int k = 0; k < 15; ++k)
        head[(size_t) k] = tone[(size_t) k] + v.presence * ((k == 7 ? 1.0 : 0.0) - body[(size_t) k]);
    d.output (r.out, last, head, v.level);
}

std::string gainText (Gain g)
{
    return g == Gain::clean ? "clean" : g == Gain::crunch ? "crunch"
                                                          : "high gain";
}
} // namespace

CaptureVoice voiceFor (const std::string& name, bool isPedal)
{
    // Both name and kind must match: an amp's name requested as a pedal gets a derived pedal
    // voicing instead.
    for (const auto& v : voices())
        if (v.name == name && v.pedal == isPedal)
            return v;

    // An unknown name still gets a distinct, stable voicing.
    const auto h = stableHash (name);
    // The last three decimal digits of the hash give a and the three before them give b: 123456789
    // yields 0.789 and 0.456.
    const double a = (double) (h % 1000) / 1000.0, b = (double) ((h / 1000) % 1000) / 1000.0;
    if (isPedal)
        return pedal (name, Gain::crunch, 0.3 + 0.6 * a, 0.2 + 0.6 * b, 2 + 10 * a, 4000 + 5000 * b, 0.9, 0.2 * b);
    // Continuing that example, 0.789 selects high gain with stages of 9.824, 6 and 3. Smoothing
    // becomes 6368 Hz, which is below 7500, so design uses its dark variant for the second stage.
    const Gain gain = a < 0.33 ? Gain::clean : a < 0.66 ? Gain::crunch
                                                        : Gain::high;
    const std::vector<double> stages = gain == Gain::clean    ? std::vector<double> { 0.6 + b }
                                       : gain == Gain::crunch ? std::vector<double> { 2 + 3 * b, 2 }
                                                              : std::vector<double> { 8 + 4 * b, 6, 3 };
    return amp (name, gain, 0.2 + 0.6 * b, 0.2 + 0.5 * a, stages, 5000 + 3000 * b, 5500 + 3000 * a, 0.3 * b,
                gain == Gain::clean ? 1.0 : 0.5);
}

nlohmann::ordered_json captureDocument (const CaptureVoice& v)
{
    // The shape and the role table are both chosen by the pedal flag and have to agree, because
    // the roles are layer numbers within that shape.
    auto designer = v.pedal ? WaveNetDesigner (pedalKernels, pedalDilations) : WaveNetDesigner::standardShape();
    design (designer, v, v.pedal ? pedalRoles : standardRoles);

    // ordered_json keeps insertion order where the default json type sorts its keys, so the order
    // of these assignments is the order in the file. The weights go last to keep the metadata near
    // the start.
    nlohmann::ordered_json doc;
    doc["version"] = v.pedal ? "0.7.0" : "0.5.4";
    doc["metadata"] = {
        { "name", v.name },
        { "gear_type", v.pedal ? "pedal" : "amp" },
        { "gear_make", "Kestrune demo" },
        { "gear_model", v.name },
        { "tone_type", gainText (v.gain) },
        { "modeled_by", "kestrune-demo: a designed stand-in, not a capture of real gear" },
    };
    doc["architecture"] = "WaveNet";
    doc["config"] = designer.config();
    doc["sample_rate"] = 48000;
    doc["weights"] = designer.weights();
    return doc;
}
} // namespace demo
