#pragma once

// Element-wise non-linearities applied in place to the layers' signal blocks, how a model
// configuration names them, and the shared instances of the parameterless kinds.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

namespace nam
{
namespace activations
{
enum class ActivationType
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10
};

/** An activation as a model configuration names it: a kind and the parameters the document gave. */
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    /** The kind alone, every parameter unset. */
    static ActivationConfig simple (ActivationType type);

    /** Reads a name ("Tanh") or an object ({"type": "LeakyReLU", "negative_slope": 0.1}).
        Throws std::runtime_error for unknown names, a missing "type" and other JSON kinds; wrong
        member types come through as the JSON reader's type error. */
    static ActivationConfig from_json (const nlohmann::json& spec);
};

/** An element-wise function applied in place. Instances hold no mutable state, so the shared ones
    are used by any number of models and threads at once; `apply` never allocates. */
class Activation
{
public:
    using Ptr = std::shared_ptr<Activation>;

    virtual ~Activation() = default;

    virtual void apply (Eigen::MatrixXf& matrix);
    virtual void apply (Eigen::Block<Eigen::MatrixXf> block);
    virtual void apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> columns);
    virtual void apply (float* data, long count) = 0;

    /** The shared instance for parameterless kinds (and LeakyReLU without a slope), a new instance
        for parameterised ones, or an empty pointer for a type value outside the enumeration.
        Throws std::invalid_argument for an empty PReLU slope list. */
    static Ptr get_activation (const ActivationConfig& config);

    /** The shared instances by name. */
    static std::unordered_map<std::string, Ptr> _activations;

    /** Process-wide switch read by the LSTM; nothing here sets it. */
    static bool using_fast_tanh;
};

/** Tanh, Sigmoid and SiLU use a vectorisable e^x within about one unit in the last place of the
    exact functions; a value's result never depends on where it sits in the block. */
class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, long count) override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, long count) override;
};

class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, long count) override;
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, long count) override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU (float negativeSlope = 0.01f) : negative_slope (negativeSlope) {}

    using Activation::apply;
    void apply (float* data, long count) override;

    float GetNegativeSlope() const { return negative_slope; }

private:
    float negative_slope;
};

/** LeakyReLU with one slope per channel. On a matrix, row r uses slope r (wrapping round the list
    when it is shorter than the matrix is tall); on flat data, value i uses slope i modulo the
    number of slopes. */
class ActivationPReLU : public Activation
{
public:
    /** Throws std::invalid_argument for an empty list. */
    explicit ActivationPReLU (std::vector<float> negativeSlopes);

    void apply (Eigen::MatrixXf& matrix) override;
    void apply (Eigen::Block<Eigen::MatrixXf> block) override;
    void apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> columns) override;
    void apply (float* data, long count) override;

    const std::vector<float>& GetNegativeSlopes() const { return negative_slopes; }

private:
    void apply_flat (float* data, long count, long firstIndex) const;

    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, long count) override;
};

class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, long count) override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, long count) override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh (float minVal = -1.0f, float maxVal = 1.0f, float minSlope = 0.01f, float maxSlope = 0.01f)
        : min_val (minVal), max_val (maxVal), min_slope (minSlope), max_slope (maxSlope) {}

    using Activation::apply;
    void apply (float* data, long count) override;

    float GetMinVal() const { return min_val; }
    float GetMaxVal() const { return max_val; }
    float GetMinSlope() const { return min_slope; }
    float GetMaxSlope() const { return max_slope; }

private:
    float min_val, max_val, min_slope, max_slope;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, long count) override;
};
} // namespace activations
} // namespace nam
