// Reading "WaveNet" configurations: every form of the configuration language, the family dispatch,
// and the exact message of each configuration error.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/wavenet/config.h"
#include "support/ModelFixtures.h"
#include "support/Errors.h"

namespace
{
using testing_support::errorOf;
using json = nlohmann::json;
using nam::activations::ActivationType;
using nam::wavenet::GatingMode;
using nam::wavenet::WaveNetConfig;

// Gives the tests a valid layer array with two layers, one for each dilation, that share a single
// kernel size and a single activation. Expected messages further down quote its numbers, such as
// "must match dilations size (2)" or "last layer's head_size (1)", so a change here changes those
// texts too.
json baseArray()
{
    // In a braced JSON value, a list made up only of pairs that begin with a string becomes an
    // object, and any other list becomes an array. The outer braces therefore give an object,
    // while { 1, 2 } stays an array.
    return { { "input_size", 1 },
             { "condition_size", 1 },
             { "channels", 3 },
             { "kernel_size", 2 },
             { "dilations", { 1, 2 } },
             { "activation", "Tanh" },
             { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } } };
}

// The braces around baseArray() make a list holding one object.
// EachConfigurationErrorHasItsMessage compares against that same one-element list to find out
// whether a case has replaced it.
json baseConfig() { return { { "layers", { baseArray() } }, { "head_scale", 0.5 } }; }

// The rate matters when the configuration carries a condition model, whose own rate has to equal
// it. ConditionModelRateMustMatch passes other rates for that reason.
WaveNetConfig parse (const json& config, double rate = 48000.0)
{
    return nam::wavenet::parse_config_json (config, rate);
}

//==============================================================================
struct ErrorCase
{
    std::string name;
    // Receives the whole configuration and, separately, a copy of its layer array, so a case edits
    // whichever it needs without walking down to layers[0].
    std::function<void (json& config, json& array)> change;
    std::string message;
    // The JSON library puts a prefix with its exception name and number before its text, which is
    // why such messages are searched for a fragment rather than compared whole.
    bool exact = true; // otherwise the JSON reader's own text, matched as a part
};

// Lists broken configurations with the message each must give. A case starts from the valid base
// and breaks one rule, so the message points at that rule. Where a case changes several members,
// the extra changes keep a different check from answering first.
std::vector<ErrorCase> readerErrors()
{
    return {
        { "no layers", [] (json& c, json&) { c.erase ("layers"); }, "WaveNet config requires a \"layers\" list" },
        { "empty layers", [] (json& c, json&) { c["layers"] = json::array(); },
          "WaveNet config requires at least one layer array" },
        { "null layers", [] (json& c, json&) { c["layers"] = nullptr; },
          "WaveNet config requires at least one layer array" },
        { "scalar layers", [] (json& c, json&) { c["layers"] = 5; }, "cannot use at() with number", false },
        { "no head_scale", [] (json& c, json&) { c.erase ("head_scale"); }, "WaveNet config requires \"head_scale\"" },
        { "array not an object", [] (json& c, json&) { c["layers"] = { 3 }; }, "cannot use value() with number", false },
        { "no channels", [] (json&, json& a) { a.erase ("channels"); }, "type must be number, but is null", false },
        { "text channels", [] (json&, json& a) { a["channels"] = "3"; }, "type must be number, but is string", false },
        { "huge channels", [] (json&, json& a) { a["channels"] = 1e300; },
          "WaveNet config: integer value out of range: 1e+300" },
        { "no input_size", [] (json&, json& a) { a.erase ("input_size"); }, "type must be number, but is null", false },
        { "no condition_size", [] (json&, json& a) { a.erase ("condition_size"); }, "type must be number, but is null",
          false },
        { "layer1x1 without groups", [] (json&, json& a) { a["layer1x1"] = { { "active", true } }; },
          "key 'groups' not found", false },
        { "layer1x1 active not a bool", [] (json&, json& a) { a["layer1x1"] = { { "active", 1 }, { "groups", 1 } }; },
          "type must be boolean, but is number", false },
        { "head not an object", [] (json&, json& a) { a["head"] = "x"; }, "Layer array 0: 'head' must be a JSON object" },
        { "head kernel 0",
          [] (json&, json& a) { a["head"] = { { "out_channels", 1 }, { "kernel_size", 0 }, { "bias", true } }; },
          "Layer array 0: head.kernel_size must be >= 1" },
        { "head without bias", [] (json&, json& a) { a["head"].erase ("bias"); }, "key 'bias' not found", false },
        { "no head at all", [] (json&, json& a) { a.erase ("head"); },
          "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'" },
        { "legacy head without bias",
          [] (json&, json& a) {
              // With the head object gone, head_size alone is enough to select the older form. The
              // missing head_bias is then reported by the JSON library, not by the "expected
              // 'head' object" message of the case above.
              a.erase ("head");
              a["head_size"] = 1;
          },
          "key 'head_bias' not found", false },
        { "both kernel forms", [] (json&, json& a) { a["kernel_sizes"] = { 2, 2 }; },
          "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { "no kernel form", [] (json&, json& a) { a.erase ("kernel_size"); },
          "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided" },
        { "kernel_sizes not a list",
          [] (json&, json& a) {
              // kernel_size has to go first, because giving both forms is an error of its own, as
              // the "both kernel forms" case shows.
              a.erase ("kernel_size");
              a["kernel_sizes"] = 3;
          },
          "Layer array 0: kernel_sizes must be an array" },
        { "kernel_sizes count",
          [] (json&, json& a) {
              a.erase ("kernel_size");
              a["kernel_sizes"] = { 3, 3 };
              // Three dilations against two kernel sizes give the message two different numbers, 2
              // and 3. The activation is a single string that fits any layer count, so it raises
              // no complaint of its own.
              a["dilations"] = { 1, 2, 4 };
          },
          "Layer array 0: kernel_sizes array size (2) must match dilations size (3)" },
        { "activation count", [] (json&, json& a) { a["activation"] = { "Tanh" }; },
          "Layer array 0: activation array size (1) must match dilations size (2)" },
        { "activation a number", [] (json&, json& a) { a["activation"] = 5; },
          "Invalid activation config: expected string or object" },
        { "no activation", [] (json&, json& a) { a.erase ("activation"); },
          "Invalid activation config: expected string or object" },
        { "secondary list too short after the loop",
          [] (json&, json& a) {
              // Layer 0 is gated and finds its secondary activation at index 0. Layer 1 is "none"
              // and does not look at the list, so the loop over the layers passes and the final
              // comparison of 1 with 2 reports the error.
              a["gating_mode"] = { "gated", "none" };
              a["secondary_activation"] = { "Tanh" };
          },
          "Layer array 0: secondary_activation array size (1) must match dilations size (2)" },
        { "secondary list too short inside the loop",
          [] (json&, json& a) {
              // With the order reversed, layer 1 is the gated one and needs index 1 of a list of
              // one. The loop stops there and asks for at least 2 entries, before the final size
              // comparison is reached.
              a["gating_mode"] = { "none", "gated" };
              a["secondary_activation"] = { "Tanh" };
          },
          "Layer array 0: secondary_activation array size must be at least 2" },
        { "gating_mode count", [] (json&, json& a) { a["gating_mode"] = { "gated" }; },
          "Layer array 0: gating_mode array size (1) must match dilations size (2)" },
        { "gating_mode letter case", [] (json&, json& a) { a["gating_mode"] = "Gated"; }, "Invalid gating_mode: Gated" },
        { "gating_mode element a number", [] (json&, json& a) { a["gating_mode"] = { 1, "none" }; },
          "type must be string, but is number", false },
        { "gating_mode null", [] (json&, json& a) { a["gating_mode"] = nullptr; }, "type must be string, but is null",
          false },
        { "one gating mode with a secondary list",
          [] (json&, json& a) {
              // A single gating mode goes with a single secondary activation for all layers. The
              // list is therefore handed on as if it were one activation, and a list is neither a
              // string nor an object.
              a["gating_mode"] = "gated";
              a["secondary_activation"] = { "Tanh", "Tanh" };
          },
          "Invalid activation config: expected string or object" },
        { "FiLM true", [] (json&, json& a) { a["conv_pre_film"] = true; }, "cannot use value() with boolean", false },
        { "FiLM null", [] (json&, json& a) { a["activation_post_film"] = nullptr; }, "cannot use value() with null",
          false },
        { "layer1x1 FiLM without layer1x1",
          [] (json&, json& a) {
              a["layer1x1"] = { { "active", false }, { "groups", 1 } };
              // An empty object is enough to switch a FiLM on, with default settings. That makes
              // this one active while the layer1x1 it would follow is inactive.
              a["layer1x1_post_film"] = json::object();
          },
          "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false" },
        { "no dilations", [] (json&, json& a) { a.erase ("dilations"); }, "type must be array, but is null", false },
        { "no layers in the array", [] (json&, json& a) { a["dilations"] = json::array(); },
          "LayerArrayParams: kernel_sizes must not be empty" },
        { "dilation 0", [] (json&, json& a) { a["dilations"] = { 0, 1 }; },
          "LayerArrayParams: dilations entries must be >= 1 (got 0)" },
        { "kernel size 0", [] (json&, json& a) { a["kernel_size"] = 0; },
          "LayerArrayParams: kernel_sizes entries must be >= 1 (got 0)" },
        { "negative channels", [] (json&, json& a) { a["channels"] = -5; },
          "LayerArrayParams: channels must be >= 1 (got -5)" },
        { "groups 0", [] (json&, json& a) { a["groups_input"] = 0; },
          "LayerArrayParams: groups_input must be >= 1 (got 0)" },
        { "FiLM groups 0", [] (json&, json& a) { a["conv_post_film"] = { { "groups", 0 } }; },
          "LayerArrayParams: conv_post_film.groups must be >= 1 (got 0)" },
        { "head1x1 out_channels 0",
          [] (json&, json& a) { a["head1x1"] = { { "active", true }, { "out_channels", 0 }, { "groups", 1 } }; },
          "LayerArrayParams: head1x1.out_channels must be >= 1 (got 0)" },
        { "head in_channels",
          [] (json& c, json&) {
              // This is the head after the whole stack, a different member from the head inside a
              // layer array. Its in_channels of 3 is checked against the out_channels of 1 in the
              // last array's own head, which the message calls head_size.
              c["head"] = { { "in_channels", 3 }, { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };
          },
          "WaveNet config: head.in_channels (3) must equal last layer's head_size (1)" },
        { "head kernel_sizes empty",
          [] (json& c, json&) {
              // An empty array has to be written as json::array(), because empty braces do not
              // produce one.
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", json::array() }, { "activation", "Tanh" } };
          },
          "WaveNet config: head.kernel_sizes must be non-empty" },
        { "head without activation",
          [] (json& c, json&) { c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } } }; },
          "key 'activation' not found", false },
        { "head not an object", [] (json& c, json&) { c["head"] = 3; }, "cannot use at() with number", false },
        { "unsupported slimmable method",
          [] (json&, json& a) { a["slimmable"] = { { "method", "Slice_Channels_Uniform" } }; },
          "SlimmableWavenet: unsupported slimmable method 'Slice_Channels_Uniform'" },
    };
}

// Runs the table through create_config rather than parse, so that errors raised while the model
// family is being chosen are covered along with those of the general reader. The case name is
// printed on failure, as one test body serves the whole table.
TEST (WaveNetConfig, EachConfigurationErrorHasItsMessage)
{
    for (const auto& c : readerErrors())
    {
        // A change to the array lands in the configuration unless the change replaced the list.
        json config = baseConfig();
        // A separate copy, which is put into the configuration after the change has been made.
        // Editing it has no effect on config until then.
        json array = baseArray();
        c.change (config, array);
        // Cases that removed or replaced the list, for example with null, 5 or { 3 }, must keep
        // what they set, so the edited array goes in only while the list still equals the base.
        // contains() comes first because at() throws on a missing key.
        if (config.contains ("layers") && config.at ("layers") == json::array ({ baseArray() }))
            config["layers"] = json::array ({ array });

        // The returned configuration object is dropped, since only the exception text is of
        // interest.
        const auto message = errorOf ([&] { nam::wavenet::create_config (config, 48000.0); });
        if (c.exact)
            EXPECT_EQ (message, c.message) << c.name;
        else
            EXPECT_NE (message.find (c.message), std::string::npos) << c.name << ": " << message;
    }
}

// Array 0 is valid, array 1 lacks its kernel size and array 2 is not even an object. The message
// names array 1, which shows that arrays are read in order, counted from 0, and that reading stops
// at the first failure.
TEST (WaveNetConfig, TheFirstFailingArrayIsReported)
{
    json bad = baseArray();
    bad.erase ("kernel_size");
    json config = baseConfig();
    // The trailing 3 would give the JSON library's "cannot use value() with number" if it were
    // reached first, so the two failures cannot be mistaken for each other.
    config["layers"] = { baseArray(), bad, json (3) };
    EXPECT_EQ (errorOf ([&] { parse (config); }),
               "Layer array 1: either kernel_size (int) or kernel_sizes (array) must be provided");
}

// Calls validate() on parameters filled in by hand, because the reader compares several of these
// lists itself and would answer with its own "Layer array 0" messages.
TEST (WaveNetConfig, LayerArrayParamsChecksItsLists)
{
    using nam::activations::ActivationConfig;
    // The arguments are the head kernel size, the kernel sizes, the dilations, and then the
    // lengths of the activation, gating and secondary activation lists. Content does not matter
    // for those last three, so default elements are enough.
    auto make = [] (int headKernel, std::vector<int> k, std::vector<int> d, size_t a, size_t g, size_t s) {
        return errorOf (
            [&] {
                nam::wavenet::LayerArrayParams params;
                // The remaining sizes are set to valid values, so that a failure can come only
                // from the arguments of make.
                params.input_size = params.condition_size = params.head_size = 1;
                params.head_kernel_size = headKernel;
                params.channels = params.bottleneck = 2;
                params.kernel_sizes = k;
                params.dilations = d;
                params.activation_configs.resize (a);
                params.gating_modes.resize (g);
                params.secondary_activation_configs.resize (s);
                params.validate();
            });
    };
    EXPECT_EQ (make (0, { 1 }, { 1 }, 1, 1, 1), "LayerArrayParams: head_kernel_size must be >= 1");
    // The five lists agree with each other here, as they are all empty. What is refused is an
    // array without layers, not a mismatch.
    EXPECT_EQ (make (1, {}, {}, 0, 0, 0), "LayerArrayParams: kernel_sizes must not be empty");
    // From here on a single list differs in length from the others in each call, 1 against 2 here
    // and then 1, 3 and 0 against 2, so the message has one possible cause.
    EXPECT_EQ (make (1, { 1 }, { 1, 2 }, 2, 2, 2), "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)");
    EXPECT_EQ (make (1, { 1, 1 }, { 1, 2 }, 1, 2, 2),
               "LayerArrayParams: dilations size (2) must match activation_configs size (1)");
    EXPECT_EQ (make (1, { 1, 1 }, { 1, 2 }, 2, 3, 2),
               "LayerArrayParams: dilations size (2) must match gating_modes size (3)");
    EXPECT_EQ (make (1, { 1, 1 }, { 1, 2 }, 2, 2, 0),
               "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (0)");
    // The control case: with every list at length 2 nothing is thrown, and errorOf returns this
    // fixed text in place of a message.
    EXPECT_EQ (make (1, { 1, 1 }, { 1, 2 }, 2, 2, 2), "(no error)");
}

// Goes one step past reading and also calls create, because these combinations of settings are
// judged as part of building the model.
TEST (WaveNetConfig, ModelConstructionErrors)
{
    auto creation = [] (const std::function<void (json&)>& change) {
        json config = baseConfig();
        // Passes a reference to the layer array inside config, so the change acts on the
        // configuration directly and no copy has to be put back.
        change (config["layers"][0]);
        return errorOf ([&] { nam::wavenet::create_config (config, 48000.0)->create (std::vector<float> (500), 48000.0); });
    };

    EXPECT_EQ (creation ([] (json& a) {
                   a["bottleneck"] = 2;
                   a["layer1x1"] = { { "active", false }, { "groups", 1 } };
               }),
               "When layer1x1.active is false, bottleneck (2) must equal channels (3)");
    // The base array has no head1x1, and the empty object turns on the FiLM that would act on its
    // output.
    EXPECT_EQ (creation ([] (json& a) { a["head1x1_post_film"] = json::object(); }),
               "Do not use post-head 1x1 FiLM if there is no head 1x1");
    // The three channels cannot be split into two groups. A fragment is matched here, as the rest
    // of the text is not what the test is about.
    EXPECT_NE (creation ([] (json& a) { a["groups_input"] = 2; }).find ("must be divisible by numGroups"),
               std::string::npos);

    json config = baseConfig();
    config["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", { { "type", "PReLU" }, { "negative_slopes", json::array() } } } };
    EXPECT_NE (errorOf ([&] { nam::wavenet::create_config (config, 48000.0)->create (std::vector<float> (500), 48000.0); }),
               "(no error)");
}

//==============================================================================
TEST (WaveNetConfig, KernelSizesActivationsAndDefaults)
{
    // Reads a configuration that leaves out most optional members and checks what they become. The
    // dilations decide the layer count, and single values are repeated to that length.
    json config = baseConfig();
    config["layers"][0]["dilations"] = { 1, 2, 4 };
    // 3.7 becomes 3, and as one value serves all layers, three dilations give the kernel sizes {
    // 3, 3, 3 }.
    config["layers"][0]["kernel_size"] = 3.7; // any number, truncated
    // A list gives one activation for each layer and may mix plain names with objects that carry
    // parameters. Its length has to equal the number of dilations, three here.
    config["layers"][0]["activation"] = { "Tanh", { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }, "ReLU" };
    const auto parsed = parse (config);

    // ASSERT stops the test here, because the next line takes element 0 and must not do so on an
    // empty list.
    ASSERT_EQ (parsed.layer_array_params.size(), 1u);
    const auto& a = parsed.layer_array_params[0];
    EXPECT_EQ (a.kernel_sizes, (std::vector<int> { 3, 3, 3 }));
    EXPECT_EQ (a.dilations, (std::vector<int> { 1, 2, 4 }));
    EXPECT_EQ (a.activation_configs[1].type, ActivationType::LeakyReLU);
    // The slope is optional. If it had not been read, value_or would supply 0 and the comparison
    // with 0.2 would fail with a clear message.
    EXPECT_FLOAT_EQ (a.activation_configs[1].negative_slope.value_or (0.0f), 0.2f);
    EXPECT_EQ (a.activation_configs[2].type, ActivationType::ReLU);
    EXPECT_EQ (a.gating_modes, std::vector<GatingMode> (3, GatingMode::NONE));
    // No bottleneck was given, so it takes the number of channels, 3.
    EXPECT_EQ (a.bottleneck, 3);
    EXPECT_EQ (a.groups_input, 1);
    EXPECT_EQ (a.groups_input_mixin, 1);
    EXPECT_TRUE (a.layer1x1.active);
    EXPECT_EQ (a.layer1x1.groups, 1);
    EXPECT_FALSE (a.head1x1.active);
    EXPECT_EQ (a.head1x1.out_channels, 3);
    EXPECT_EQ (parsed.in_channels, 1);
    EXPECT_FLOAT_EQ (parsed.head_scale, 0.5f);
    EXPECT_FALSE (parsed.with_head());
    EXPECT_FALSE (parsed.head_params.has_value());
    EXPECT_EQ (parsed.condition_dsp, nullptr);
}

// Covers the forms in which gating can be given: the older boolean, one string for all layers, and
// a list with one entry per layer. It also checks which secondary activation each form ends up
// with.
TEST (WaveNetConfig, GatingForms)
{
    auto gatingOf = [] (const std::function<void (json&)>& change) {
        json config = baseConfig();
        change (config["layers"][0]);
        // Returns the parameters by value, as the parsed configuration they belong to is a
        // temporary that ends with this statement.
        return parse (config).layer_array_params[0];
    };

    // The older boolean form ignores secondary_activation, even one that would not read.
    auto gated = gatingOf ([] (json& a) {
        a["gated"] = true;
        a["secondary_activation"] = 17;
    });
    EXPECT_EQ (gated.gating_modes, std::vector<GatingMode> (2, GatingMode::GATED));
    // Index 1 is checked to show that the default Sigmoid reaches the second layer as well, and
    // that the 17 was not used.
    EXPECT_EQ (gated.secondary_activation_configs[1].type, ActivationType::Sigmoid);

    auto blended = gatingOf ([] (json& a) {
        // Cutting the array down to one layer lets a gating list of one element match the number
        // of dilations.
        a["dilations"] = { 1 };
        a["gating_mode"] = { "blended" };
    });
    EXPECT_EQ (blended.gating_modes[0], GatingMode::BLENDED);
    EXPECT_EQ (blended.secondary_activation_configs[0].type, ActivationType::Sigmoid);

    auto mixed = gatingOf ([] (json& a) {
        a["gating_mode"] = { "gated", "blended" };
        a["secondary_activation"] = { "Tanh", "Softsign" };
    });
    EXPECT_EQ (mixed.gating_modes, (std::vector<GatingMode> { GatingMode::GATED, GatingMode::BLENDED }));
    EXPECT_EQ (mixed.secondary_activation_configs[0].type, ActivationType::Tanh);
    EXPECT_EQ (mixed.secondary_activation_configs[1].type, ActivationType::Softsign);

    // "none" as one string never looks at the secondary activation.
    auto none = gatingOf ([] (json& a) {
        a["gating_mode"] = "none";
        a["secondary_activation"] = 17;
    });
    EXPECT_EQ (none.gating_modes, std::vector<GatingMode> (2, GatingMode::NONE));

    // One mode and one secondary activation given as plain strings are copied to both layers.
    auto single = gatingOf ([] (json& a) {
        a["gating_mode"] = "gated";
        a["secondary_activation"] = "Hardtanh";
    });
    EXPECT_EQ (single.secondary_activation_configs[0].type, ActivationType::Hardtanh);
    EXPECT_EQ (single.secondary_activation_configs[1].type, ActivationType::Hardtanh);
}

// Sets the optional modulation points, 1x1 convolutions and heads in one configuration. FiLM
// entries appear as false, an empty object, an object without "active" and an object with "active"
// false, while head1x1_post_film is left out and must come back inactive.
TEST (WaveNetConfig, ModulationPointsHeadsAnd1x1s)
{
    json config = baseConfig();
    auto& a = config["layers"][0];
    a["conv_pre_film"] = false;
    a["conv_post_film"] = json::object();
    // An object without "active" counts as switched on. The groups value is written as 1.0 to show
    // that a number with a decimal point is accepted for an integer member.
    a["input_mixin_pre_film"] = { { "shift", false }, { "groups", 1.0 } };
    a["activation_pre_film"] = { { "active", false } };
    a["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
    // Three groups are possible because the array has three channels.
    a["layer1x1"] = { { "active", true }, { "groups", 3 } };
    a["head"]["head_dilation"] = 4;
    a["head"]["kernel_size"] = 3;
    a["head"]["out_channels"] = 2;
    // A null in_channels is treated as not given. The parsed value is then 2, taken from the
    // out_channels that was just set in the layer array's head.
    config["head"] = { { "in_channels", nullptr }, { "channels", 4 }, { "out_channels", 2 }, { "kernel_sizes", { 2, 3 } }, { "activation", "SiLU" } };

    const auto parsed = parse (config);
    const auto& p = parsed.layer_array_params[0];
    EXPECT_FALSE (p.conv_pre_film.active);
    EXPECT_TRUE (p.conv_post_film.active);
    EXPECT_TRUE (p.conv_post_film.shift);
    EXPECT_EQ (p.conv_post_film.groups, 1);
    EXPECT_TRUE (p.input_mixin_pre_film.active);
    EXPECT_FALSE (p.input_mixin_pre_film.shift);
    EXPECT_FALSE (p.activation_pre_film.active);
    EXPECT_FALSE (p.head1x1_post_film.active);
    EXPECT_TRUE (p.head1x1.active);
    EXPECT_EQ (p.head1x1.out_channels, 2);
    EXPECT_EQ (p.layer1x1.groups, 3);
    EXPECT_EQ (p.head_size, 2);
    EXPECT_EQ (p.head_kernel_size, 3);
    EXPECT_EQ (p.head_dilation, 4);
    EXPECT_TRUE (p.head_bias);

    // Both ways of asking for the head must agree, and has_value is asserted before head_params is
    // dereferenced below.
    ASSERT_TRUE (parsed.with_head());
    ASSERT_TRUE (parsed.head_params.has_value());
    EXPECT_EQ (parsed.head_params->in_channels, 2);
    EXPECT_EQ (parsed.head_params->channels, 4);
    EXPECT_EQ (parsed.head_params->kernel_sizes, (std::vector<int> { 2, 3 }));
    EXPECT_EQ (parsed.head_params->activation.type, ActivationType::SiLU);

    // The older head form: one tap, dilation 1.
    json legacy = baseConfig();
    legacy["layers"][0].erase ("head");
    legacy["layers"][0]["head_size"] = 1;
    legacy["layers"][0]["head_bias"] = false;
    // A null head means no head after the stack, the same as leaving the member out.
    legacy["head"] = nullptr;
    const auto old = parse (legacy);
    EXPECT_EQ (old.layer_array_params[0].head_kernel_size, 1);
    EXPECT_EQ (old.layer_array_params[0].head_dilation, 1);
    EXPECT_FALSE (old.layer_array_params[0].head_bias);
    EXPECT_FALSE (old.with_head());
}

// create_config returns a different configuration class for each model family. The test tells the
// general WaveNet from the others by whether a dynamic_cast to WaveNetConfig succeeds.
TEST (WaveNetConfig, DispatchAmongTheFamilies)
{
    // Empty slimmable methods are skipped and the members ignored.
    json config = baseConfig();
    config["layers"] = { baseArray(), baseArray() };
    // The second array reads the first one's output, so its input size is the three channels of
    // that array.
    config["layers"][1]["input_size"] = 3;
    config["layers"][0]["slimmable"] = { { "method", "" } };
    config["layers"][1]["slimmable"] = json::object();
    auto general = nam::wavenet::create_config (config, 48000.0);
    EXPECT_NE (dynamic_cast<WaveNetConfig*> (general.get()), nullptr);

    // One array asking for channel slicing sends the whole configuration to the slimmable WaveNet.
    config["layers"][1]["slimmable"] = { { "method", "slice_channels_uniform" } };
    auto slim = nam::wavenet::create_config (config, 48000.0);
    // The null check has to come first, because a dynamic_cast of a null pointer also gives null
    // and the next expectation would pass for the wrong reason.
    ASSERT_NE (slim, nullptr);
    EXPECT_EQ (dynamic_cast<WaveNetConfig*> (slim.get()), nullptr);

    // The fixed fast-path shape goes to the fast path.
    json layer = { { "input_size", 1 },
                   { "condition_size", 1 },
                   { "channels", 3 },
                   { "bottleneck", 3 },
                   { "kernel_sizes", { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 } },
                   { "dilations", { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 } },
                   { "activation", json::array() },
                   { "layer1x1", { { "active", true }, { "groups", 1 } } },
                   { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    // Adds one activation entry for each of the 23 dilations. The loop must run before a2 is
    // built, since the braces there copy the layer as it stands.
    for (int i = 0; i < 23; ++i)
        layer["activation"].push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    json a2 = { { "layers", { layer } }, { "head_scale", 1.0 } };
    auto fast = nam::wavenet::create_config (a2, 48000.0);
    EXPECT_EQ (dynamic_cast<WaveNetConfig*> (fast.get()), nullptr);

    // The same shape with gating given as one string is read by the general reader.
    a2["layers"][0]["gating_mode"] = "none";
    // "none" is also what the reader assumes when no gating is given, so the meaning of the model
    // has not changed. It is the presence of the member in this form that leads to the general
    // class.
    auto generic = nam::wavenet::create_config (a2, 48000.0);
    EXPECT_NE (dynamic_cast<WaveNetConfig*> (generic.get()), nullptr);
}

// The condition model is a complete model document nested in the configuration, with a sample rate
// of its own. It is built while the configuration is being read, so its errors surface from parse.
TEST (WaveNetConfig, ConditionModelRateMustMatch)
{
    json condition = baseConfig();
    condition["layers"][0]["head"]["out_channels"] = 1;
    // rechannel 3, two layers of 3 x 3 x 2 + 3 (conv), 3 (mix-in), 9 + 3 (layer1x1), head 3 + 1, head_scale.
    const auto conditionDocument = testing_support::modelDocument ("WaveNet", condition,
                                                                   testing_support::randomWeights (80, 1), "0.5.4", 48000.0);

    json config = baseConfig();
    config["condition_dsp"] = conditionDocument;
    // A rate of -1 is compared like any other and does not count as unknown. The text is matched
    // to its last character, including the newline.
    EXPECT_EQ (errorOf ([&] { parse (config, -1.0); }),
               "Condition DSP expected sample rate (48000) doesn't match WaveNet expected sample rate (-1!\n");
    EXPECT_EQ (errorOf ([&] { parse (config, 44100.0); }),
               "Condition DSP expected sample rate (48000) doesn't match WaveNet expected sample rate (44100!\n");

    // With equal rates the nested model already exists after parsing, before the outer model is
    // created.
    const auto parsed = parse (config, 48000.0);
    ASSERT_NE (parsed.condition_dsp, nullptr);
    EXPECT_EQ (parsed.condition_dsp->GetNumOutputChannels(), 1);

    // A broken condition model's own error comes through.
    config["condition_dsp"]["architecture"] = "NoSuchThing";
    EXPECT_EQ (errorOf ([&] { parse (config, 48000.0); }), "No config parser registered for architecture: NoSuchThing");
}

// Looking up a missing key with operator[] on a JSON object that is not const inserts a null
// member. This document leaves many optional members out, so a reader that did that would be
// noticed.
TEST (WaveNetConfig, TheDocumentIsNeverModified)
{
    json config = baseConfig();
    auto& a = config["layers"][0];
    a["gating_mode"] = { "gated", "none" };
    // The null belongs to the layer whose gating is "none", which needs no secondary activation.
    a["secondary_activation"] = { "Tanh", nullptr };
    a["conv_post_film"] = json::object();
    a["layer1x1"] = { { "active", true }, { "groups", 1 } };
    config["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };
    // A full copy of the document, so later changes to config cannot show up in it.
    const json before = config;

    nam::wavenet::create_config (config, 48000.0);
    EXPECT_EQ (config, before);
}
} // namespace
