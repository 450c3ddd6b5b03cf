/*
 * Turns an activation named in a model's JSON into an object that rewrites signal values in place.
 * from_json makes a config, get_activation maps it to a shared static instance or a new one, and
 * the layers then call one of the apply overloads. The matrix and block overloads reduce to runs
 * of contiguous floats for the flat apply, except in PReLU, which has to know the row to choose a
 * slope. Tanh, Sigmoid and SiLU share the exponential helper, so a change there alters all three.
 */
#include "activations.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace nam
{
namespace activations
{
namespace
{
// The table is built on the first call, so it is ready even when another static initialiser asks
// for it. Lookup is case-sensitive; one kind is listed under two spellings.
const std::unordered_map<std::string, ActivationType>& typeMap()
{
    static const std::unordered_map<std::string, ActivationType> type_map {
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
    return type_map;
}

ActivationType typeFromName (const std::string& name)
{
    const auto& map = typeMap();
    const auto found = map.find (name);
    if (found == map.end())
        throw std::runtime_error ("Unknown activation type: " + name);
    return found->second;
}

// The fallback covers only an absent key. A member that is present but null or a string makes the
// JSON reader throw.
float memberOr (const nlohmann::json& description, const char* key, float fallback)
{
    const auto found = description.find (key);
    return found == description.end() ? fallback : found->get<float>();
}

// Branch-free helpers: a conditional choice between two computed floats would be compiled as a
// branch (the untaken side might raise a floating-point flag), which stops vectorisation.
inline uint32_t bitsOf (float x) { return std::bit_cast<uint32_t> (x); }

// Both values are computed before the call. The condition becomes a mask of all ones (0 - 1 wraps
// round) or all zeros, which keeps the bits of one value and clears the other's.
inline float chooseFloat (bool condition, float ifTrue, float ifFalse)
{
    const uint32_t mask = 0u - (uint32_t) condition;
    return std::bit_cast<float> ((bitsOf (ifTrue) & mask) | (bitsOf (ifFalse) & ~mask));
}

//==============================================================================
// e^x for the layers' hot loops. Written as straight-line float code without library calls or
// branches so that the compiler vectorises the loops that call it, and so that every value gets
// the same arithmetic whether it lands in a vector lane or in the scalar tail: a sample's result
// never depends on the block it arrived in. Range reduction by ln 2 in two parts and a degree-6
// polynomial give about one unit in the last place.
inline float expFloat (float x)
{
    // Noted before the limits below, which turn a NaN into an ordinary number because every
    // comparison with NaN is false. Without them the conversion to int32_t would be undefined for
    // NaN and for huge values.
    const bool isNan = x != x;
    // The two limits keep n within -126 to 127, so the scale built from it is a normal float.
    // Larger inputs therefore give about 2.4e38, not infinity.
    x = chooseFloat (x < 88.3762626647949f, x, 88.3762626647949f);
    x = chooseFloat (x > -87.3365447504019f, x, -87.3365447504019f); // also maps NaN into range

    // n = round (x / ln 2), through truncation and a fix-up, which needs no rounding instruction
    const float scaled = x * 1.44269504088896341f + 0.5f;
    int32_t n = (int32_t) scaled;
    // The cast truncates towards zero, which is one too high for negative fractions. For x = -1,
    // scaled is about -0.94 and n becomes 0; as 0 > -0.94, it is lowered to -1.
    n -= (int32_t) ((float) n > scaled);
    const float fn = (float) n;

    // The first constant has so few significant bits that its product with fn is exact; the
    // second, small one supplies the rest of ln 2. Subtracting in two steps keeps r accurate,
    // within about 0.35 either side of zero.
    float r = x - fn * 0.693359375f;
    r = r - fn * -2.12194440e-4f;
    const float r2 = r * r;

    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    // The steps above give the terms from r squared upwards; this one adds r and 1 last, so the
    // small terms are summed before the large ones.
    p = p * r2 + r + 1.0f;

    // Builds 2^n by writing the biased exponent straight into the float's bits. For x = 1, n is 1,
    // p is about 1.35914 and scale is 2, giving 2.71828.
    const float scale = std::bit_cast<float> ((n + 127) << 23);
    const float result = p * scale;
    return chooseFloat (isNan, std::numeric_limits<float>::quiet_NaN(), result);
}

inline float tanhFloat (float x)
{
    // Clearing the sign bit gives the absolute value without a branch.
    const float a = std::bit_cast<float> (bitsOf (x) & 0x7fffffffu);

    // Near zero the odd polynomial keeps full relative precision...
    const float z = x * x;
    float p = -5.70498872745e-3f;
    p = p * z + 2.06390887954e-2f;
    p = p * z - 5.37397155531e-2f;
    p = p * z + 1.33314422036e-1f;
    p = p * z - 3.33332819422e-1f;
    const float small = p * z * x + x;

    // ...further out 1 - 2 / (e^2a + 1) does (it reaches exactly 1 for large a). NaN passes
    // through the second branch as NaN.
    const float e = expFloat (a + a);
    // For a = 1, e is about 7.389 and the result 0.7616. Near zero this would subtract two almost
    // equal numbers and lose digits, hence the polynomial below 0.625.
    const float large = 1.0f - 2.0f / (e + 1.0f);
    // The far formula works on the absolute value, so the sign of x is put back here; tanh is odd.
    const float signedLarge = std::bit_cast<float> (bitsOf (large) | (bitsOf (x) & 0x80000000u));

    return chooseFloat (a < 0.625f, small, signedLarge);
}

// For very negative x the limit in expFloat holds the divisor near 2.4e38, so the result is tiny
// and the division never meets infinity.
inline float sigmoidFloat (float x) { return 1.0f / (expFloat (-x) + 1.0f); }

//==============================================================================
template <typename T>
std::shared_ptr<Activation> make_singleton_ptr (T& instance)
{
    // The deleter does nothing because the pointer refers to a static object, which must not be
    // deleted when the last shared_ptr goes.
    return std::shared_ptr<Activation> (&instance, [] (Activation*) {});
}

// These must stay above the _activations map: statics in one file are constructed in order and
// destroyed in reverse, so the map never outlives what it points to.
ActivationTanh tanh_activation;
ActivationHardTanh hard_tanh_activation;
ActivationFastTanh fast_tanh_activation;
ActivationReLU relu_activation;
ActivationLeakyReLU leaky_relu_activation (0.01f);
ActivationSigmoid sigmoid_activation;
ActivationSwish swish_activation;
ActivationHardSwish hard_swish_activation;
ActivationLeakyHardTanh leaky_hard_tanh_activation (-1.0f, 1.0f, 0.01f, 0.01f);
ActivationPReLU prelu_activation (std::vector<float> { 0.01f });
ActivationSoftsign softsign_activation;
} // namespace

// get_activation looks entries up with at(), so removing or renaming a key makes it throw
// std::out_of_range. Another file's static initialiser must not rely on this map, which may not be
// built yet.
std::unordered_map<std::string, Activation::Ptr> Activation::_activations {
    { "Tanh", make_singleton_ptr (tanh_activation) },
    { "Hardtanh", make_singleton_ptr (hard_tanh_activation) },
    { "Fasttanh", make_singleton_ptr (fast_tanh_activation) },
    { "ReLU", make_singleton_ptr (relu_activation) },
    { "LeakyReLU", make_singleton_ptr (leaky_relu_activation) },
    { "Sigmoid", make_singleton_ptr (sigmoid_activation) },
    { "SiLU", make_singleton_ptr (swish_activation) },
    { "Hardswish", make_singleton_ptr (hard_swish_activation) },
    { "LeakyHardtanh", make_singleton_ptr (leaky_hard_tanh_activation) },
    { "PReLU", make_singleton_ptr (prelu_activation) },
    { "Softsign", make_singleton_ptr (softsign_activation) },
};

bool Activation::using_fast_tanh = false;

//==============================================================================
ActivationConfig ActivationConfig::simple (ActivationType type)
{
    ActivationConfig config;
    config.type = type;
    return config;
}

ActivationConfig ActivationConfig::from_json (const nlohmann::json& description)
{
    if (description.is_string())
        return simple (typeFromName (description.get<std::string>()));

    if (! description.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");

    const auto typeMember = description.find ("type");
    if (typeMember == description.end())
        throw std::runtime_error ("Invalid activation config: object has no \"type\"");

    // Parameters start unset and only those of the named kind are read below; other members of the
    // object are ignored.
    ActivationConfig config = simple (typeFromName (typeMember->get<std::string>()));

    switch (config.type)
    {
        case ActivationType::LeakyReLU:
            // The slope is set even when the key is missing, so an object always leads to a new
            // instance, while the bare name "LeakyReLU" leads to the shared one.
            config.negative_slope = memberOr (description, "negative_slope", 0.01f);
            break;

        case ActivationType::PReLU:
            // A single slope wins when both keys are present. With neither, both fields stay unset
            // and get_activation falls back to 0.01.
            if (description.contains ("negative_slope"))
            {
                config.negative_slope = description.at ("negative_slope").get<float>();
            }
            else if (description.contains ("negative_slopes"))
            {
                auto slopes = description.at ("negative_slopes").get<std::vector<float>>();
                // Slopes are chosen by channel modulo their count: an empty list has no slope to use.
                if (slopes.empty())
                    throw std::runtime_error ("Invalid activation config: PReLU \"negative_slopes\" is empty");
                config.negative_slopes = std::move (slopes);
            }
            break;

        case ActivationType::LeakyHardtanh:
            // These fallbacks repeat the ones in get_activation, which serve the bare name. Change
            // both together, or the two ways of writing the same activation will differ.
            config.min_val = memberOr (description, "min_val", -1.0f);
            config.max_val = memberOr (description, "max_val", 1.0f);
            config.min_slope = memberOr (description, "min_slope", 0.01f);
            config.max_slope = memberOr (description, "max_slope", 0.01f);
            break;

        default:
            break;
    }

    return config;
}

//==============================================================================
Activation::Ptr Activation::get_activation (const ActivationConfig& config)
{
    // There is no default case: a kind added to the enumeration needs its own case here, or
    // callers get the empty pointer returned below the switch.
    switch (config.type)
    {
        case ActivationType::Tanh: return _activations.at ("Tanh");
        case ActivationType::Hardtanh: return _activations.at ("Hardtanh");
        case ActivationType::Fasttanh: return _activations.at ("Fasttanh");
        case ActivationType::ReLU: return _activations.at ("ReLU");
        case ActivationType::Sigmoid: return _activations.at ("Sigmoid");
        case ActivationType::SiLU: return _activations.at ("SiLU");
        case ActivationType::Hardswish: return _activations.at ("Hardswish");
        case ActivationType::Softsign: return _activations.at ("Softsign");

        case ActivationType::LeakyReLU:
            if (config.negative_slope.has_value())
                return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
            return _activations.at ("LeakyReLU");

        case ActivationType::PReLU:
            // The list takes priority over the single slope. from_json sets at most one of them,
            // but a config filled in by hand can hold both.
            if (config.negative_slopes.has_value())
                return std::make_shared<ActivationPReLU> (*config.negative_slopes);
            return std::make_shared<ActivationPReLU> (std::vector<float> { config.negative_slope.value_or (0.01f) });

        case ActivationType::LeakyHardtanh:
            return std::make_shared<ActivationLeakyHardTanh> (config.min_val.value_or (-1.0f),
                                                              config.max_val.value_or (1.0f),
                                                              config.min_slope.value_or (0.01f),
                                                              config.max_slope.value_or (0.01f));
    }

    return {};
}

//==============================================================================
void Activation::apply (Eigen::MatrixXf& matrix) { apply (matrix.data(), (long) matrix.size()); }

void Activation::apply (Eigen::Block<Eigen::MatrixXf> block)
{
    // A block of whole columns is one run of values; anything narrower is taken column by column
    // so the rows outside the block are left alone.
    if (block.cols() <= 1 || block.outerStride() == block.rows())
    {
        apply (block.data(), (long) block.size());
        return;
    }

    // outerStride is the distance between column starts in the parent matrix. For 3 rows out of 8
    // the columns start at offsets 0, 8 and 16, and 3 values are changed at each.
    for (Eigen::Index c = 0; c < block.cols(); ++c)
        apply (block.data() + c * block.outerStride(), (long) block.rows());
}

// The last template argument marks a block of whole columns, whose values are contiguous, so no
// stride check is needed.
void Activation::apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> columns)
{
    apply (columns.data(), (long) columns.size());
}

//==============================================================================
void ActivationTanh::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
        data[i] = tanhFloat (data[i]);
}

void ActivationHardTanh::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
    {
        const float x = data[i];
        // NaN fails both comparisons and passes through unchanged.
        data[i] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    }
}

void ActivationFastTanh::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
    {
        const float x = data[i];
        const float a = std::abs (x);
        const float x2 = x * x;
        const float numerator = x * ((2.4555075f * a + 2.4555075f) + (0.82122666f * a + 0.89322984f) * x2);
        // The product of the absolute value and the bracket is never negative, so the divisor is
        // at least 2.4450665 and cannot be zero. For x = 1 the quotient is about 6.6255 / 8.6966 =
        // 0.7618, against 0.7616 for the exact tanh.
        const float denominator = std::abs (x + 0.8146427f * x * a) * (x2 + 2.4450665f) + 2.4450665f;
        data[i] = numerator / denominator;
    }
}

void ActivationReLU::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply (float* data, long count)
{
    // With the slope in a local, writes through data cannot be taken to change it, so it need not
    // be read again for each value.
    const float slope = negative_slope;
    for (long i = 0; i < count; ++i)
    {
        // x times 1 or the slope: exactly x or slope x, written so that the loop vectorises
        const float x = data[i];
        data[i] = x * chooseFloat (x > 0.0f, 1.0f, slope);
    }
}

void ActivationSigmoid::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
        data[i] = sigmoidFloat (data[i]);
}

void ActivationSwish::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
        data[i] = sigmoidFloat (data[i]) * data[i];
}

void ActivationHardSwish::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
    {
        const float x = data[i];
        // The gate is x + 3 held to 0 to 6, and the last factor divides by 6. So x = 1 gives 4 / 6
        // = 0.667, anything up to -3 gives zero, and from 3 upwards x comes back almost exactly.
        float gate = x + 3.0f;
        gate = gate > 0.0f ? gate : 0.0f;
        gate = gate < 6.0f ? gate : 6.0f;
        data[i] = gate * x * 0.16666667f;
    }
}

void ActivationLeakyHardTanh::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
    {
        const float x = data[i];
        // Each outer line meets the middle part at its limit, so the curve has no jump. With a
        // limit of -1 and a slope of 0.01, x = -3 gives -2 * 0.01 - 1 = -1.02.
        const float below = (x - min_val) * min_slope + min_val;
        const float above = (x - max_val) * max_slope + max_val;
        data[i] = chooseFloat (x < min_val, below, chooseFloat (x > max_val, above, x));
    }
}

void ActivationSoftsign::apply (float* data, long count)
{
    for (long i = 0; i < count; ++i)
        data[i] = data[i] / (std::abs (data[i]) + 1.0f);
}

//==============================================================================
ActivationPReLU::ActivationPReLU (std::vector<float> negativeSlopes)
    : negative_slopes (std::move (negativeSlopes))
{
    // apply_flat takes a remainder by the number of slopes, so an empty list would divide by zero
    // there.
    if (negative_slopes.empty())
        throw std::invalid_argument ("PReLU needs at least one negative slope");
}

void ActivationPReLU::apply_flat (float* data, long count, long firstIndex) const
{
    const long numSlopes = (long) negative_slopes.size();
    // firstIndex must not be negative. It lets a caller resume the cycle part-way: with 3 slopes
    // and firstIndex 4, the values use slopes 1, 2, 0, 1 and so on.
    long s = firstIndex % numSlopes;
    for (long i = 0; i < count; ++i)
    {
        const float x = data[i];
        data[i] = x > 0.0f ? x : negative_slopes[(size_t) s] * x;
        s = s + 1 == numSlopes ? 0 : s + 1;
    }
}

// Each call starts again at slope 0, so a buffer handled in pieces must be cut at multiples of the
// number of slopes to give the same result.
void ActivationPReLU::apply (float* data, long count) { apply_flat (data, count, 0); }

void ActivationPReLU::apply (Eigen::MatrixXf& matrix)
{
    // One slope per channel (row). A list shorter than the matrix is tall wraps round rather
    // than reading past its end, so the single-slope default works for any channel count.
    const long rows = (long) matrix.rows();
    const long numSlopes = (long) negative_slopes.size();
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
    {
        float* column = matrix.data() + c * rows;
        // With enough slopes the row is the index and any surplus slopes go unused. Otherwise the
        // list restarts in every column: 3 slopes on 4 rows give 0, 1, 2, 0 each time.
        if (numSlopes >= rows)
        {
            for (long r = 0; r < rows; ++r)
                column[r] = column[r] > 0.0f ? column[r] : negative_slopes[(size_t) r] * column[r];
        }
        else
        {
            apply_flat (column, rows, 0);
        }
    }
}

void ActivationPReLU::apply (Eigen::Block<Eigen::MatrixXf> block)
{
    // The flat mapping counts through the block's values as if they were contiguous.
    if (block.cols() <= 1 || block.outerStride() == block.rows())
    {
        apply_flat (block.data(), (long) block.size(), 0);
        return;
    }

    // Unlike the matrix overload, the cycle runs on from column to column. With 3 slopes and 4
    // rows the second column starts at slope 1; the rows line up across columns only when their
    // number is a multiple of the number of slopes.
    for (Eigen::Index c = 0; c < block.cols(); ++c)
        apply_flat (block.data() + c * block.outerStride(), (long) block.rows(), (long) (c * block.rows()));
}

void ActivationPReLU::apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> columns)
{
    apply_flat (columns.data(), (long) columns.size(), 0);
}
} // namespace activations
} // namespace nam
