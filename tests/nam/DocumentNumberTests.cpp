// Numbers where a model document wants an integer but no integer type can hold them (1e40, a
// 20-digit count): every architecture reader refuses them with a message before any conversion.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nam/get_dsp.h"
#include "support/Errors.h"
#include "support/ModelFixtures.h"

using nlohmann::json;
using testing_support::errorOf;

namespace
{
// One row of the table: change edits a copy of config in place, and message is the whole error
// text expected, not a fragment of it.
struct HugeNumberCase
{
    std::string name;
    std::string architecture;
    json config;
    std::function<void (json&)> change;
    std::string message;
};

// in_channels and out_channels are absent here, so the rows that set them insert the key, which
// operator[] does on a non-const json object.
json lstm() { return { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 4 } }; }

json convNet()
{
    return { { "channels", 2 }, { "dilations", { 1, 2 } }, { "batchnorm", false }, { "activation", "Tanh" } };
}

json linear() { return { { "receptive_field", 4 }, { "bias", false } }; }

// Returns a reference into the config itself, so an assignment through it reaches the document
// that gets loaded; a copy would lose the huge number.
json& firstArray (json& config) { return config["layers"][0]; }

const json huge = 1e40;
const json hugeNegative = -1e40;
// It still fits an unsigned 64-bit integer, so json keeps it exactly and the message shows all 20
// digits.
const json hugeUnsigned = json (10000000000000000000ull); // more than any signed 64-bit value
// One more than the largest 32-bit int, 2147483647. It would slip through a check that only asked
// whether the number fits 64 bits.
const json justPastInt = json (2147483648ll);

// The lambdas use the json constants without capturing them because those live at namespace scope.
// The table is built on a call from the test body, when the constants are already initialised.
std::vector<HugeNumberCase> hugeNumberCases()
{
    // Each expected message is a reader's prefix plus the offending number as text. A row alters
    // one field only, so a match ties the refusal to that number.
    const std::string lstmOut = "LSTM: integer value out of range: ";
    const std::string convOut = "ConvNet: integer value out of range: ";
    const std::string linearOut = "Linear: integer value out of range: ";
    const std::string waveNetOut = "WaveNet config: integer value out of range: ";
    const auto standard = testing_support::standardCaptureConfig (8);

    return {
        { "LSTM num_layers", "LSTM", lstm(), [] (json& c) { c["num_layers"] = huge; }, lstmOut + "1e+40" },
        { "LSTM input_size", "LSTM", lstm(), [] (json& c) { c["input_size"] = hugeNegative; }, lstmOut + "-1e+40" },
        { "LSTM hidden_size", "LSTM", lstm(), [] (json& c) { c["hidden_size"] = justPastInt; }, lstmOut + "2147483648" },
        { "LSTM in_channels", "LSTM", lstm(), [] (json& c) { c["in_channels"] = huge; }, lstmOut + "1e+40" },
        { "LSTM out_channels", "LSTM", lstm(), [] (json& c) { c["out_channels"] = hugeUnsigned; },
          lstmOut + "10000000000000000000" },
        { "ConvNet channels", "ConvNet", convNet(), [] (json& c) { c["channels"] = huge; }, convOut + "1e+40" },
        { "ConvNet dilation", "ConvNet", convNet(), [] (json& c) { c["dilations"][1] = hugeNegative; },
          convOut + "-1e+40" },
        { "ConvNet groups", "ConvNet", convNet(), [] (json& c) { c["groups"] = huge; }, convOut + "1e+40" },
        { "ConvNet in_channels", "ConvNet", convNet(), [] (json& c) { c["in_channels"] = justPastInt; },
          convOut + "2147483648" },
        { "ConvNet out_channels", "ConvNet", convNet(), [] (json& c) { c["out_channels"] = huge; }, convOut + "1e+40" },
        { "Linear receptive_field", "Linear", linear(), [] (json& c) { c["receptive_field"] = huge; },
          linearOut + "1e+40" },
        { "Linear receptive_field unsigned", "Linear", linear(), [] (json& c) { c["receptive_field"] = hugeUnsigned; },
          linearOut + "10000000000000000000" },
        { "Linear in_channels", "Linear", linear(), [] (json& c) { c["in_channels"] = hugeNegative; },
          linearOut + "-1e+40" },
        { "Linear out_channels", "Linear", linear(), [] (json& c) { c["out_channels"] = huge; }, linearOut + "1e+40" },
        // The standard capture shape is first checked for the fast path; a huge number there must
        // neither be converted by that check nor pass it.
        { "WaveNet channels", "WaveNet", standard, [] (json& c) { firstArray (c)["channels"] = huge; },
          waveNetOut + "1e+40" },
        { "WaveNet bottleneck", "WaveNet", standard, [] (json& c) { firstArray (c)["bottleneck"] = huge; },
          waveNetOut + "1e+40" },
        { "WaveNet input_size", "WaveNet", standard, [] (json& c) { firstArray (c)["input_size"] = hugeNegative; },
          waveNetOut + "-1e+40" },
        { "WaveNet head kernel", "WaveNet", standard, [] (json& c) { firstArray (c)["head"]["kernel_size"] = huge; },
          waveNetOut + "1e+40" },
        { "WaveNet layer1x1 groups", "WaveNet", standard,
          [] (json& c) { firstArray (c)["layer1x1"]["groups"] = huge; }, waveNetOut + "1e+40" },
    };
}
} // namespace

TEST (DocumentNumbers, IntegersNoIntCanHoldAreRefusedByEveryReader)
{
    for (const auto& c : hugeNumberCases())
    {
        auto config = c.config;
        c.change (config);
        // The same 64 weights go with every architecture, whatever its shape needs. The exact
        // match on the message therefore also shows that the number is reported ahead of any
        // complaint about the weight count.
        const auto document = testing_support::modelDocument (c.architecture, config, std::vector<float> (64, 0.1f));
        EXPECT_EQ (errorOf ([&] { (void) nam::get_dsp (document); }), c.message) << c.name;
    }
}

TEST (DocumentNumbers, FractionalSizesInRangeStillTruncate)
{
    // The readers convert in-range numbers as before: 4.7 taps is a 4-tap filter.
    auto config = linear();
    config["receptive_field"] = 4.7;
    // With bias off, a receptive field of 4 uses exactly these four weights; rounding 4.7 up to 5
    // would ask for a fifth. Only loading is checked, not the filter's output.
    const auto model = nam::get_dsp (testing_support::modelDocument ("Linear", config, { 1.0f, 0.0f, 0.0f, 0.0f }));
    ASSERT_NE (model, nullptr);
}
