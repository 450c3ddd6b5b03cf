/*
 * Checks the activation functions from their JSON specification to the samples they compute. A
 * specification becomes an ActivationConfig and then an Activation, and applied runs that object
 * over a flat buffer, so most checks compare its output with a formula or with hand-worked values.
 * Formulas built from plain float arithmetic must match bit for bit, while those using exp or tanh
 * are measured against double precision. Later tests cover position within a run, the matrix and
 * block overloads, and heap use. Parameterless kinds come from the registry
 * Activation::_activations, so those tests share the same objects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "support/AllocationCounter.h"
#include "support/Errors.h"

using namespace nam::activations;
using nlohmann::json;

namespace
{
// A bad specification throws in from_json, before any lookup. get_activation itself answers null
// for a type it does not know, so callers here dereference the result only for names that
// from_json accepts.
Activation::Ptr activationFor (const json& spec) { return Activation::get_activation (ActivationConfig::from_json (spec)); }

// Takes the values by copy because apply overwrites its buffer in place. The caller's list, such
// as kInputs, stays intact and can be compared with the result afterwards.
std::vector<float> applied (Activation& activation, std::vector<float> values)
{
    activation.apply (values.data(), (long) values.size());
    return values;
}

// Stricter than ==, since 0.0f and -0.0f differ here and a NaN equals itself when its bits agree.
// Hardswish at -5 shows why it matters: the clamp gives 0, and 0 times -5 is -0.0f, so an
// implementation returning +0.0f would fail.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// Inputs every formula is checked on: both sides of each kink, the parameter defaults' edges,
// saturation and tiny values.
const std::vector<float> kInputs { -100.0f, -20.0f, -9.5f, -5.0f, -3.0f, -2.999f, -1.5f, -1.0f, -0.75f, -0.625f,
                                   -0.3f, -1e-3f, -1e-20f, 0.0f, 1e-20f, 1e-3f, 0.3f, 0.6f, 0.625f, 0.7f,
                                   1.0f, 1.0001f, 2.0f, 3.0f, 3.5f, 8.0f, 9.5f, 20.0f, 100.0f };
} // namespace

// The string form and the object form of a specification must resolve to the same type, and that
// type must also be constructible.
TEST (Activations, NamesMapToTypesExactly)
{
    // Twelve names cover eleven types, because LeakyHardtanh is accepted in two spellings that
    // differ only in one capital letter.
    const std::vector<std::pair<std::string, ActivationType>> names {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    for (const auto& [name, type] : names)
    {
        EXPECT_EQ (ActivationConfig::from_json (json (name)).type, type) << name;
        EXPECT_EQ (ActivationConfig::from_json (json { { "type", name } }).type, type) << name;
        // get_activation reports an unknown type by returning null, not by throwing, so a type
        // that parses but cannot be built shows up only through this check.
        EXPECT_NE (activationFor (json (name)), nullptr) << name;
    }
    // These pin the enum's numeric values. The out-of-range check in a later test uses 11, the
    // value just after Softsign, and would lose its meaning if another type were added there.
    EXPECT_EQ ((int) ActivationType::Softsign, 10);
    EXPECT_EQ ((int) ActivationType::LeakyHardtanh, 9);
}

// Three kinds of error are kept apart: runtime_error from the parser, type_error from the JSON
// library, and invalid_argument from the PReLU constructor. Messages are compared in full, so
// rewording one breaks this test.
TEST (Activations, BadSpecificationsAreReported)
{
    // Name matching is case-sensitive: LeakyReLU is accepted, its lower-case form is not.
    EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([] { ActivationConfig::from_json (json ("leakyrelu")); }),
               "Unknown activation type: leakyrelu");
    EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([] { ActivationConfig::from_json (json { { "type", "Swish" } }); }),
               "Unknown activation type: Swish");
    // json::array is spelled out because a braced json value becomes an array or an object
    // depending on the shape of its elements.
    for (const json& spec : { json (3), json (nullptr), json::array ({ "Tanh" }), json (true) })
        EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([&] { ActivationConfig::from_json (spec); }),
                   "Invalid activation config: expected string or object")
            << spec.dump();

    // An object without "type" is an error, not a read of a missing member.
    EXPECT_THROW (ActivationConfig::from_json (json { { "negative_slope", 0.1 } }), std::runtime_error);

    // Wrong member types are the JSON reader's own error.
    EXPECT_THROW (ActivationConfig::from_json (json { { "type", 4 } }), json::type_error);
    EXPECT_THROW (ActivationConfig::from_json (json { { "type", "LeakyReLU" }, { "negative_slope", "x" } }), json::type_error);
    // The list member must really be a list; a lone number is not taken as a list of one slope.
    EXPECT_THROW (ActivationConfig::from_json (json { { "type", "PReLU" }, { "negative_slopes", 0.2 } }), json::type_error);

    // Slopes are picked by channel modulo their count: an empty list cannot be used.
    EXPECT_THROW (ActivationConfig::from_json (json { { "type", "PReLU" }, { "negative_slopes", json::array() } }),
                  std::runtime_error);
    // The constructor enforces the rule itself, so code that builds a PReLU without going through
    // from_json meets it too. It throws invalid_argument, which is a logic_error, so a handler for
    // runtime_error alone would not catch it.
    EXPECT_THROW (ActivationPReLU (std::vector<float> {}), std::invalid_argument);
    ActivationConfig emptySlopes = ActivationConfig::simple (ActivationType::PReLU);
    emptySlopes.negative_slopes = std::vector<float> {};
    EXPECT_THROW (Activation::get_activation (emptySlopes), std::invalid_argument);
}

TEST (Activations, ParametersDefaultsAndInstances)
{
    // Parameterless kinds are the shared instances, the same object every time.
    for (const char* name : { "Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign" })
    {
        // Holding this pointer while the second one is fetched keeps its address from being
        // reused, so equal addresses can only mean the same object.
        const auto a = activationFor (json (name));
        EXPECT_EQ (a.get(), activationFor (json { { "type", name } }).get()) << name;
        EXPECT_EQ (a.get(), Activation::_activations.at (name).get()) << name;
    }
    // The registry has fewer entries than the parser has names: eleven against the twelve listed
    // in the first test.
    EXPECT_EQ (Activation::_activations.size(), 11u);

    // LeakyReLU: the bare name is the shared instance; an object always sets a slope and gets its own.
    const auto sharedLeaky = activationFor (json ("LeakyReLU"));
    EXPECT_EQ (sharedLeaky.get(), Activation::_activations.at ("LeakyReLU").get());
    EXPECT_FLOAT_EQ (dynamic_cast<ActivationLeakyReLU&> (*sharedLeaky).GetNegativeSlope(), 0.01f);
    const auto config = ActivationConfig::from_json (json { { "type", "LeakyReLU" } });
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE (config.negative_slope.has_value());
    EXPECT_FLOAT_EQ (*config.negative_slope, 0.01f);
    // Whether a slope is set decides the instance, not its value: this config holds the default
    // 0.01 and still gets an object of its own.
    const auto ownLeaky = Activation::get_activation (config);
    EXPECT_NE (ownLeaky.get(), sharedLeaky.get());
    EXPECT_FLOAT_EQ (dynamic_cast<ActivationLeakyReLU&> (*ownLeaky).GetNegativeSlope(), 0.01f);
    EXPECT_FLOAT_EQ (dynamic_cast<ActivationLeakyReLU&> (*activationFor (json { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }))
                         .GetNegativeSlope(),
                     0.2f);

    // PReLU: always a new instance; the single slope wins over the list; 0.01 without either.
    const auto slopesOf = [] (const json& spec) {
        // The lambda's deduced return type drops any reference, so the slopes are copied out
        // before the temporary activation is destroyed.
        return dynamic_cast<ActivationPReLU&> (*activationFor (spec)).GetNegativeSlopes();
    };
    EXPECT_EQ (slopesOf (json { { "type", "PReLU" }, { "negative_slope", 0.2 }, { "negative_slopes", { 0.1, 0.3 } } }),
               std::vector<float> { 0.2f });
    EXPECT_EQ (slopesOf (json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.3 } } }), (std::vector<float> { 0.1f, 0.3f }));
    EXPECT_EQ (slopesOf (json ("PReLU")), std::vector<float> { 0.01f });
    // The registry does hold a PReLU, yet the bare name still builds a new one.
    EXPECT_NE (activationFor (json ("PReLU")).get(), Activation::_activations.at ("PReLU").get());

    // LeakyHardtanh: every parameter set, defaults filling the gaps.
    const auto lht = ActivationConfig::from_json (json { { "type", "LeakyHardTanh" }, { "max_val", 2.0 }, { "min_slope", 0.5 } });
    // The document gave only max_val and min_slope, so min_val and max_slope must come from the
    // defaults, -1 and 0.01.
    EXPECT_EQ (lht.min_val, -1.0f);
    EXPECT_EQ (lht.max_val, 2.0f);
    EXPECT_EQ (lht.min_slope, 0.5f);
    EXPECT_EQ (lht.max_slope, 0.01f);
    // Kept in a named pointer because the reference taken from it on the next line must not
    // outlive the object.
    const auto lhtPointer = Activation::get_activation (lht);
    auto& lhtInstance = dynamic_cast<ActivationLeakyHardTanh&> (*lhtPointer);
    EXPECT_EQ (lhtInstance.GetMaxVal(), 2.0f);
    EXPECT_EQ (lhtInstance.GetMinSlope(), 0.5f);
    // Without an ampersand, auto makes a copy of the activation here, so it stays usable after the
    // temporary pointer is gone.
    const auto simpleLht = dynamic_cast<ActivationLeakyHardTanh&> (*activationFor (json ("LeakyHardtanh")));
    EXPECT_EQ (simpleLht.GetMinVal(), -1.0f);
    EXPECT_EQ (simpleLht.GetMaxSlope(), 0.01f);

    // Other kinds read no parameters.
    const auto tanhConfig = ActivationConfig::from_json (json { { "type", "Tanh" }, { "negative_slope", 0.5 } });
    EXPECT_FALSE (tanhConfig.negative_slope.has_value());

    ActivationConfig outOfRange;
    outOfRange.type = static_cast<ActivationType> (11);
    EXPECT_EQ (Activation::get_activation (outOfRange), nullptr);
    EXPECT_FALSE (Activation::using_fast_tanh);
}

TEST (Activations, ExactFormulasInSinglePrecision)
{
    // These are fixed down to the order of float operations, so they must match bit for bit.
    struct Case
    {
        const char* name;
        Activation::Ptr activation;
        // Works in float throughout. Evaluating in double and rounding once at the end could
        // differ in the last bit from a chain of float operations.
        std::function<float (float)> formula;
    };
    // Each formula repeats the order of operations that the result must have. Hardswish, for
    // instance, multiplies by 0.16666667f as its last step; dividing by 6 instead could round
    // differently and fail the comparison.
    const std::vector<Case> cases {
        { "Hardtanh", activationFor (json ("Hardtanh")), [] (float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); } },
        { "ReLU", activationFor (json ("ReLU")), [] (float x) { return x > 0.0f ? x : 0.0f; } },
        { "LeakyReLU", activationFor (json ("LeakyReLU")), [] (float x) { return x > 0.0f ? x : 0.01f * x; } },
        { "LeakyReLU 0.2", activationFor (json { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }),
          [] (float x) { return x > 0.0f ? x : 0.2f * x; } },
        { "PReLU single", activationFor (json { { "type", "PReLU" }, { "negative_slope", 0.3 } }),
          [] (float x) { return x > 0.0f ? x : 0.3f * x; } },
        { "Hardswish", activationFor (json ("Hardswish")),
          [] (float x) { return std::min (std::max (x + 3.0f, 0.0f), 6.0f) * x * 0.16666667f; } },
        { "Softsign", activationFor (json ("Softsign")), [] (float x) { return x / (std::abs (x) + 1.0f); } },
        { "LeakyHardtanh", activationFor (json { { "type", "LeakyHardtanh" }, { "min_val", -2.0 }, { "max_val", 0.5 }, { "min_slope", 0.1 }, { "max_slope", 0.25 } }),
          [] (float x) {
              // With these parameters -3 gives (-3 + 2) * 0.1 - 2 = -2.1, and on the other side
              // 3.5 gives (3.5 - 0.5) * 0.25 + 0.5 = 1.25. Both slopes meet the straight middle
              // part at its ends.
              if (x < -2.0f)
                  return (x + 2.0f) * 0.1f - 2.0f;
              if (x > 0.5f)
                  return (x - 0.5f) * 0.25f + 0.5f;
              return x;
          } },
        { "Fasttanh", activationFor (json ("Fasttanh")),
          [] (float x) {
              // A rational approximation of tanh. At 1 the numerator is about 6.6255 and the
              // denominator about 8.6966, giving 0.7618 where tanh gives 0.7616, so this kind is
              // compared with its own formula and not with std::tanh.
              const float a = std::abs (x);
              const float x2 = x * x;
              return x * ((2.4555075f * a + 2.4555075f) + (0.82122666f * a + 0.89322984f) * x2)
                     / (std::abs (x + 0.8146427f * x * a) * (x2 + 2.4450665f) + 2.4450665f);
          } },
    };

    for (const auto& c : cases)
    {
        const auto out = applied (*c.activation, kInputs);
        for (size_t i = 0; i < kInputs.size(); ++i)
            EXPECT_TRUE (sameBits (out[i], c.formula (kInputs[i])))
                << c.name << " at " << kInputs[i] << ": " << out[i] << " vs " << c.formula (kInputs[i]);
    }

    // The worked edges.
    const auto hardswish = activationFor (json ("Hardswish"));
    // Vector equality treats the -0.0f that -7 produces as equal to 0.0f, unlike the bitwise check
    // above. At 5 the clamped factor stays at 6, so the result is 6 * 5 * 0.16666667.
    EXPECT_EQ (applied (*hardswish, { -3.0f, -7.0f, 3.0f, 5.0f }),
               (std::vector<float> { 0.0f, 0.0f, 6.0f * 3.0f * 0.16666667f, 6.0f * 5.0f * 0.16666667f }));
    const auto lht = applied (*activationFor (json ("LeakyHardTanh")), { 3.0f, -3.0f, 0.5f });
    // With the default limits and slopes, 3 gives (3 - 1) * 0.01 + 1 = 1.02, and -3 mirrors it.
    EXPECT_FLOAT_EQ (lht[0], 1.02f);
    EXPECT_FLOAT_EQ (lht[1], -1.02f);
    EXPECT_EQ (lht[2], 0.5f);
}

TEST (Activations, TranscendentalFormulasWithinAFewUlps)
{
    struct Case
    {
        const char* name;
        std::function<double (double)> formula;
    };
    const std::vector<Case> cases {
        { "Tanh", [] (double x) { return std::tanh (x); } },
        { "Sigmoid", [] (double x) { return 1.0 / (std::exp (-x) + 1.0); } },
        { "SiLU", [] (double x) { return x / (std::exp (-x) + 1.0); } },
    };

    // The table plus a dense sweep over the range where the functions bend.
    std::vector<float> inputs = kInputs;
    // About 17,500 steps. Rounding that builds up in x does no harm, because the reference is
    // computed from the stored float itself.
    for (float x = -12.0f; x <= 12.0f; x += 0.00137f)
        inputs.push_back (x);

    for (const auto& c : cases)
    {
        const auto out = applied (*activationFor (json (c.name)), inputs);
        double worst = 0.0;
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const double expected = c.formula ((double) inputs[i]);
            const double difference = std::abs ((double) out[i] - expected);
            // Relative error in units of float precision; results that underflow towards zero
            // (Sigmoid and SiLU of large negative inputs) only need to be tiny.
            const double ulps = difference / std::max (std::abs (expected), 1e-300) / std::numeric_limits<float>::epsilon();
            // Sigmoid at -100 is about 3.7e-44. A float result flushed to zero there would count
            // as a relative error of 1, over eight million units, although the absolute difference
            // is negligible.
            if (difference < 1e-30)
                continue;
            worst = std::max (worst, ulps);
            // An ASSERT, so a broken function stops at its first bad input instead of printing
            // thousands of failures.
            ASSERT_LT (ulps, 2.5) << c.name << " at " << inputs[i] << ": " << out[i] << " vs " << expected;
        }
        // Goes into the test report, so the worst error can be followed even while it stays under
        // the limit.
        RecordProperty (std::string (c.name) + "_worst_ulps", std::to_string (worst));
    }

    // Saturation and NaN pass-through.
    EXPECT_EQ (applied (*activationFor (json ("Tanh")), { 30.0f, -30.0f, 0.0f }), (std::vector<float> { 1.0f, -1.0f, 0.0f }));
    EXPECT_EQ (applied (*activationFor (json ("Sigmoid")), { 200.0f, 0.0f }), (std::vector<float> { 1.0f, 0.5f }));
    // e^200 is beyond the float range, so no exact value is demanded here. The comparison still
    // fails for a negative result or a NaN.
    EXPECT_GE (applied (*activationFor (json ("Sigmoid")), { -200.0f })[0], 0.0f);
    for (const char* name : { "Tanh", "Sigmoid", "SiLU" })
        EXPECT_TRUE (std::isnan (applied (*activationFor (json (name)), { std::numeric_limits<float>::quiet_NaN() })[0])) << name;
}

TEST (Activations, ResultDoesNotDependOnPositionInTheBlock)
{
    // Hot loops run in vector lanes with a scalar tail: a value must come out the same wherever it
    // lands, or a stream's output would depend on how the host splits it into blocks.
    const std::vector<float> values { -4.1f, -0.9f, -0.2f, 0.05f, 0.61f, 0.63f, 1.7f, 6.3f, -13.0f, 0.33f, -0.0001f };
    for (const char* name : { "Tanh", "Sigmoid", "SiLU", "LeakyReLU", "Fasttanh", "LeakyHardtanh", "Hardswish" })
    {
        auto activation = activationFor (json (name));
        for (size_t v = 0; v < values.size(); ++v)
        {
            // The reference is a run of one value, too short to fill a vector of floats.
            const float alone = applied (*activation, { values[v] })[0];
            for (int offset = 0; offset < 9; ++offset)
            {
                // Run lengths go from 17 to 25, so sixteen more values always follow the tested
                // one while its own position moves from 0 to 8.
                std::vector<float> run (offset + 17, 0.5f);
                run[(size_t) offset] = values[v];
                const auto out = applied (*activation, run);
                EXPECT_TRUE (sameBits (out[(size_t) offset], alone)) << name << " value " << values[v] << " at " << offset;
            }
        }
    }
}

TEST (Activations, ApplyFormsAndPReLUSlopeMapping)
{
    ActivationPReLU prelu ({ 0.1f, 0.3f });

    // On a matrix, one slope per row.
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant (2, 3, -1.0f);
    prelu.apply (m);
    EXPECT_TRUE (m.row (0).isApproxToConstant (-0.1f));
    EXPECT_TRUE (m.row (1).isApproxToConstant (-0.3f));

    // On flat values, slope i modulo the count.
    EXPECT_EQ (applied (prelu, { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 2.0f }),
               (std::vector<float> { -0.1f, -0.3f, -0.1f, -0.3f, -0.1f, 2.0f }));

    // A list shorter than the matrix is tall wraps round instead of reading past its end.
    Eigen::MatrixXf tall = Eigen::MatrixXf::Constant (5, 2, -1.0f);
    prelu.apply (tall);
    // Column 1 is where numbering by row and flat numbering part. Its first value has flat index
    // 5, which would pick slope 5 % 2 = 1, or 0.3, while row 0 must get 0.1.
    for (int r = 0; r < 5; ++r)
        EXPECT_FLOAT_EQ (tall (r, 1), r % 2 == 0 ? -0.1f : -0.3f) << r;
    Eigen::MatrixXf wide = Eigen::MatrixXf::Constant (16, 4, -2.0f);
    dynamic_cast<ActivationPReLU&> (*activationFor (json ("PReLU"))).apply (wide);
    EXPECT_TRUE (wide.isApproxToConstant (-0.02f));

    // Block forms: whole columns are one run; a narrower block leaves the other rows untouched and
    // keeps the flat numbering through its own values.
    Eigen::MatrixXf big = Eigen::MatrixXf::Constant (4, 3, -1.0f);
    prelu.apply (big.block (1, 0, 3, 2));
    Eigen::MatrixXf expected = Eigen::MatrixXf::Constant (4, 3, -1.0f);
    const float flatSlopes[6] = { 0.1f, 0.3f, 0.1f, 0.3f, 0.1f, 0.3f };
    // Walks the block's six values down its columns. For i = 4 that is row 2, column 1 of the big
    // matrix, with slope 0.1.
    for (int i = 0; i < 6; ++i)
        expected (1 + i % 3, i / 3) = -flatSlopes[i];
    // Compares the whole matrix, so row 0 and column 2, both outside the block, must still hold
    // -1.
    EXPECT_EQ (big, expected);

    Eigen::MatrixXf cols = Eigen::MatrixXf::Constant (3, 4, -1.0f);
    prelu.apply (cols.middleCols (1, 2));
    EXPECT_TRUE (cols.col (0).isApproxToConstant (-1.0f));
    EXPECT_TRUE (cols.col (3).isApproxToConstant (-1.0f));
    EXPECT_FLOAT_EQ (cols (0, 1), -0.1f);
    EXPECT_FLOAT_EQ (cols (1, 1), -0.3f);
    // The fourth value of the run has flat index 3 and so takes slope 0.3, though its row is 0.
    // Numbering by row would give 0.1.
    EXPECT_FLOAT_EQ (cols (0, 2), -0.3f);

    // The base forms agree with the flat form and respect block bounds.
    auto tanh = activationFor (json ("Tanh"));
    Eigen::MatrixXf a = Eigen::MatrixXf::Random (5, 7) * 3.0f;
    Eigen::MatrixXf whole = a, narrow = a, columns = a;
    tanh->apply (whole);
    tanh->apply (narrow.block (1, 2, 3, 4));
    tanh->apply (columns.middleCols (2, 4));
    for (int c = 0; c < 7; ++c)
        for (int r = 0; r < 5; ++r)
        {
            const bool inNarrow = r >= 1 && r < 4 && c >= 2 && c < 6;
            // Exact equality is possible only because a value's result does not depend on where it
            // lies in a run, as the previous test requires.
            EXPECT_EQ (narrow (r, c), inNarrow ? whole (r, c) : a (r, c));
            EXPECT_EQ (columns (r, c), (c >= 2 && c < 6) ? whole (r, c) : a (r, c));
        }
}

TEST (Activations, ApplyAllocatesNothing)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();

    // The activations and the matrix are made before the counter starts, because building them may
    // allocate.
    std::vector<Activation::Ptr> all;
    for (const char* name : { "Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "PReLU", "Sigmoid", "SiLU", "Hardswish",
                              "LeakyHardtanh", "Softsign" })
        all.push_back (activationFor (json (name)));
    // The bare PReLU name yields a single slope, so a list with several is added by hand.
    all.push_back (std::make_shared<ActivationPReLU> (std::vector<float> { 0.1f, 0.2f, 0.3f }));

    Eigen::MatrixXf m = Eigen::MatrixXf::Random (16, 512);
    testing_support::AllocationCounter counter;
    for (auto& activation : all)
    {
        activation->apply (m);
        // Takes half of each column, so its values are not contiguous. An overload that first
        // copied the block into a temporary matrix would allocate and be counted.
        activation->apply (m.block (0, 0, 8, 100));
        activation->apply (m.leftCols (64));
        activation->apply (m.data(), (long) m.size());
    }
    EXPECT_EQ (counter.allocations(), 0u);
}
