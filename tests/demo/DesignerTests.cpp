// The hand-written WaveNet weights of the demo captures do what they are designed to do when the
// model runtime runs them: exact FIR filtering and an exact, bounded clipping curve, both in the
// fast-path shape and in a short generic layer table.

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet/a2_fast.h"

#include "tools/kestrune-demo/WaveNetDesigner.h"

namespace
{
using demo::WaveNetDesigner;

// One parameter set for the suite below; the layer numbers are only valid for the designer that
// designerFor builds from the same shape.
struct Shape
{
    const char* name;
    bool standard;
    int first, second, last; // layers used: a dilation-1 layer, a later one, the output layer
};

WaveNetDesigner designerFor (const Shape& shape)
{
    return shape.standard ? WaveNetDesigner::standardShape() : WaveNetDesigner ({ 3, 4, 1 }, { 1, 2, 1 });
}

// Has to agree with the dilation of layer `second` in designerFor, because the filter test uses it
// as a lag and a lag that is not a multiple of the dilation is refused.
int dilationOf (const Shape& shape)
{
    return shape.standard ? 3 : 2;
}

std::array<double, WaveNetDesigner::headTaps> passThrough()
{
    std::array<double, WaveNetDesigner::headTaps> h {};
    // With the other taps zero the output layer adds no delay, so the tests can compare output and
    // expectation at the same frame.
    h.back() = 1.0; // the newest tap
    return h;
}

// Plays the input through one model in blocks of at most 256 frames; 3000 samples make eleven full
// blocks and one of 184. The model keeps its history between blocks, so lags reaching across a
// block edge are tested too.
std::vector<float> runModel (const WaveNetDesigner& d, const std::vector<float>& input, bool expectFastPath)
{
    nam::json doc;
    doc["version"] = "0.5.4";
    doc["architecture"] = "WaveNet";
    doc["config"] = nam::json::parse (d.config().dump());
    doc["weights"] = d.weights();
    doc["sample_rate"] = 48000;
    // Without this check a shape that missed the intended path could still give the right samples,
    // and one of the two implementations would go untested.
    EXPECT_EQ (nam::wavenet::is_a2_shape (doc["config"]), expectFastPath);

    auto model = nam::get_dsp (doc);
    model->ResetAndPrewarm (48000.0, 256);
    std::vector<float> out (input.size());
    for (size_t start = 0; start < input.size(); start += 256)
    {
        const int n = (int) std::min<size_t> (256, input.size() - start);
        float* in = const_cast<float*> (input.data() + start);
        float* o = out.data() + start;
        model->process (&in, &o, n);
    }
    return out;
}

class Designer : public ::testing::TestWithParam<Shape>
{
};

TEST_P (Designer, FiltersAreExactFirs)
{
    const auto shape = GetParam();
    const int d = dilationOf (shape);
    auto designer = designerFor (shape);
    // r1 = 0.5 x - 0.25 x[-1] + 0.125 x[-2], then replaced by 0.5 r1[-d] - 0.3 r1, then 2x out
    designer.filter (shape.first, 1, { { 0, 0, 0.5 }, { 0, 1, -0.25 }, { 0, 2, 0.125 } }, false);
    // For a single 1.0 at frame 0, r1 is 0.5, -0.25, 0.125. With d = 3 the output is 2 * (-0.3 *
    // 0.5) = -0.3 at frame 0 and 2 * (0.5 * 0.5) = 0.5 at frame 3.
    designer.filter (shape.second, 1, { { 1, d, 0.5 }, { 1, 0, -0.3 } }, true);
    designer.output (shape.last, 1, passThrough(), 2.0);

    std::mt19937 random (5);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    std::vector<float> x (3000);
    for (auto& s : x)
        s = noise (random);

    const auto y = runModel (designer, x, shape.standard);
    // Frames before the start count as silence, matching the prewarmed model. The index is signed
    // so that t - d - 2 can go below zero without wrapping.
    const auto at = [&] (long i) { return i < 0 ? 0.0 : (double) x[(size_t) i]; };
    const auto r1 = [&] (long t) { return 0.5 * at (t) - 0.25 * at (t - 1) + 0.125 * at (t - 2); };
    for (long t = 0; t < (long) x.size(); ++t)
        ASSERT_NEAR (y[(size_t) t], 2.0 * (0.5 * r1 (t - d) - 0.3 * r1 (t)), 2e-5) << "frame " << t;
}

TEST_P (Designer, SaturationFollowsItsCurveAndStaysBounded)
{
    const auto shape = GetParam();
    // The two sides differ so that a swapped sign or knee shows. The output levels off at (0.4 +
    // 0.3 * 0.8) * 0.8 = 0.512 above zero and at -(0.6 + 0.5 * 0.9) * 0.8 = -0.84 below.
    WaveNetDesigner::Curve curve;
    curve.knee1 = 0.4, curve.knee2 = 1.2, curve.slope2 = 0.3;
    curve.negativeKnee1 = 0.6, curve.negativeKnee2 = 1.5, curve.negativeSlope2 = 0.5;
    curve.outputGain = 0.8;
    const double gain = 3.0;

    auto designer = designerFor (shape);
    designer.saturate (shape.second, 1, { { 0, 0, gain } }, curve);
    designer.output (shape.last, 1, passThrough(), 1.0);

    std::vector<float> x;
    for (int i = -400; i <= 400; ++i)
        x.push_back ((float) i / 200.0f); // -2 .. 2
    // Far past both outer knees, where any slope left over would show as a large error.
    for (float big : { 50.0f, -50.0f, 1000.0f, -1000.0f })
        x.push_back (big);

    const auto expected = [&] (double u) {
        const double sign = u < 0 ? -1.0 : 1.0;
        const double a = std::abs (u);
        const double k1 = u < 0 ? curve.negativeKnee1 : curve.knee1, k2 = u < 0 ? curve.negativeKnee2 : curve.knee2;
        const double s2 = u < 0 ? curve.negativeSlope2 : curve.slope2;
        const double v = a < k1 ? a : a < k2 ? k1 + s2 * (a - k1)
                                             : k1 + s2 * (k2 - k1);
        return sign * v * curve.outputGain;
    };

    const auto y = runModel (designer, x, shape.standard);
    for (size_t t = 0; t < x.size(); ++t)
    {
        const double u = gain * x[t];
        // Single-precision rounding grows with the drive, so the tolerance does too: 1e-5 up to
        // |u| = 1, 0.03 at u = 3000.
        ASSERT_NEAR (y[t], expected (u), 1e-5 * std::max (1.0, std::abs (u))) << "input " << x[t];
    }
}

INSTANTIATE_TEST_SUITE_P (Shapes, Designer,
                          ::testing::Values (Shape { "FastPath", true, 0, 1, 22 }, Shape { "Generic", false, 0, 1, 2 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (DesignerErrors, RefusesWhatTheLayersCannotHold)
{
    // One designer serves all the checks, so their order matters: saturate has to fill layer 5
    // before the filter there can be refused.
    auto designer = WaveNetDesigner::standardShape();
    EXPECT_THROW (designer.filter (0, 1, { { 0, 6, 1.0 } }, false), std::logic_error); // lag 6 is beyond 6 taps at dilation 1
    EXPECT_THROW (designer.filter (1, 1, { { 0, 2, 1.0 } }, false), std::logic_error); // not a multiple of dilation 3
    designer.saturate (5, 1, { { 0, 0, 1.0 } }, {});
    EXPECT_THROW (designer.filter (5, 2, { { 0, 0, 1.0 } }, false), std::logic_error); // six channels used, two reserved
    EXPECT_THROW (designer.weights(), std::logic_error); // no output yet
}
} // namespace
