/*
 * Composes the weights of a WaveNet from signal-processing blocks. The constructor makes all-zero
 * layers; filter and saturate then claim activation channels in a layer and add their convolution
 * and 1x1 weights, while output wires one residual channel to the head. config describes the shape
 * and weights flattens the numbers, and the two must agree on layer count, kernel sizes and order.
 * output has to be called before weights, which throws otherwise.
 */
#include "WaveNetDesigner.h"

#include <stdexcept>

namespace demo
{
namespace
{
// The negative-side slope of LeakyReLU. The gains below are derived from it and config writes the
// same constant, so the blocks stay exact only while both use this value.
constexpr double leak = 0.01;
constexpr int outputChannels = 2; // the last two activation channels belong to the output

const std::vector<int> standardKernels { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
const std::vector<int> standardDilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239,
                                           1, 13, 1, 3, 7, 17, 41, 101, 239 };
} // namespace

WaveNetDesigner::WaveNetDesigner (std::vector<int> kernels, std::vector<int> dilationList)
    : kernelSizes (std::move (kernels)), dilations (std::move (dilationList))
{
    // The two lists run in parallel, one entry per layer, so a length mismatch has no meaning.
    if (kernelSizes.empty() || kernelSizes.size() != dilations.size())
        throw std::invalid_argument ("WaveNetDesigner: one kernel size and one dilation per layer");

    layers.resize (kernelSizes.size());
    for (size_t l = 0; l < layers.size(); ++l)
    {
        layers[l].kernelSize = kernelSizes[l];
        layers[l].dilation = dilations[l];
        layers[l].conv.assign ((size_t) (channels * channels * kernelSizes[l]), 0.0);
    }
}

WaveNetDesigner WaveNetDesigner::standardShape()
{
    return WaveNetDesigner (standardKernels, standardDilations);
}

bool WaveNetDesigner::isStandardShape() const
{
    return kernelSizes == standardKernels && dilations == standardDilations;
}

// Hands out activation channels from 0 upwards and never takes them back. With two of the eight
// reserved, a layer has six to give: three filters, or one saturate.
int WaveNetDesigner::takeChannels (int layer, int count)
{
    auto& l = layers.at ((size_t) layer);
    if (l.usedChannels + count > channels - outputChannels)
        throw std::logic_error ("WaveNetDesigner: layer " + std::to_string (layer) + " has no free channels left");
    const int first = l.usedChannels;
    l.usedChannels += count;
    return first;
}

int WaveNetDesigner::tapIndex (int layer, int lag) const
{
    // Tap 0 is the oldest sample and the last tap the current one. With kernel size 6 and dilation
    // 3, lag 6 maps to 6 - 1 - 2 = 3; lag 4 falls between taps and lag 18 lies past the oldest, so
    // both throw.
    const auto& l = layers.at ((size_t) layer);
    if (lag < 0 || lag % l.dilation != 0 || lag / l.dilation >= l.kernelSize)
        throw std::logic_error ("WaveNetDesigner: lag " + std::to_string (lag) + " is not a tap of layer "
                                + std::to_string (layer));
    return l.kernelSize - 1 - lag / l.dilation;
}

void WaveNetDesigner::filter (int layer, int destination, const std::vector<Tap>& taps, bool replace)
{
    const int plus = takeChannels (layer, 2);
    const int minus = plus + 1;
    auto& l = layers[(size_t) layer];

    // Loads the pair with opposite signs, z and -z. Adding rather than assigning lets several taps
    // share a source and lag.
    const auto add = [&] (int source, int lag, double gain) {
        const int k = tapIndex (layer, lag);
        l.weight (plus, source, k) += gain;
        l.weight (minus, source, k) -= gain;
    };

    for (const auto& tap : taps)
        add (tap.source, tap.lag, tap.gain);

    // A layer adds its result to the residual, so replacing means also subtracting the current
    // value: z = sum - old, and old + z = sum.
    if (replace)
        add (destination, 0, -1.0);

    // For z = 2 the pair gives 2 - (-0.02) = 2.02, and dividing by 1.01 restores 2. The 1x1
    // weights are indexed [out][in].
    const double unit = 1.0 / (1.0 + leak);
    l.mix[(size_t) (destination * channels + plus)] += unit;
    l.mix[(size_t) (destination * channels + minus)] -= unit;
}

void WaveNetDesigner::saturate (int layer, int destination, const std::vector<Tap>& taps, const Curve& curve)
{
    if (! (curve.knee1 > 0 && curve.knee2 > curve.knee1 && curve.negativeKnee1 > 0
           && curve.negativeKnee2 > curve.negativeKnee1))
        throw std::invalid_argument ("WaveNetDesigner: knees must be positive and increasing");

    // Three knees on each of two sides use all six free channels, so saturate cannot share its
    // layer with a filter or another saturate.
    const int first = takeChannels (layer, 6);
    auto& l = layers[(size_t) layer];

    // Knee j of a side sits at threshold t[j]; its rectified ramp changes the slope by delta[j].
    // The slopes go 1, slope2, 0, so each side's deltas sum to zero.
    struct Knee
    {
        double threshold, delta;
    };
    // With the default curve the deltas are 1, -0.55 and -0.45. An input of 1 gives 1 - 0.55 * 0.4
    // = 0.78, and from the second knee on the output stays at 0.6 + 0.45 * 1.0 = 1.05.
    const std::array<Knee, 3> positive { Knee { 0.0, 1.0 }, Knee { curve.knee1, curve.slope2 - 1.0 },
                                         Knee { curve.knee2, -curve.slope2 } };
    const std::array<Knee, 3> negative { Knee { 0.0, 1.0 }, Knee { curve.negativeKnee1, curve.negativeSlope2 - 1.0 },
                                         Knee { curve.negativeKnee2, -curve.negativeSlope2 } };

    // relu(v) = (leaky(v) - leak v) / (1 - leak); the leak's linear parts cancel, its constants do not.
    const double rectify = 1.0 / (1.0 - leak);
    double constant = 0.0;

    for (int side = 0; side < 2; ++side)
    {
        const auto& knees = side == 0 ? positive : negative;
        const double sign = side == 0 ? 1.0 : -1.0;

        for (int j = 0; j < 3; ++j)
        {
            const int channel = first + side * 3 + j;
            // The negative side receives the taps with flipped sign, so its channels carry -u and
            // its thresholds can stay positive.
            for (const auto& tap : taps)
                l.weight (channel, tap.source, tapIndex (layer, tap.lag)) += sign * tap.gain;
            l.convBias[(size_t) channel] = -knees[(size_t) j].threshold;

            // positive side adds delta relu(u - t); negative side subtracts delta relu(-u - t)
            const double weight = sign * knees[(size_t) j].delta * rectify * curve.outputGain;
            l.mix[(size_t) (destination * channels + channel)] += weight;
            // With v = u - t, the correction -leak v splits into -leak u, which sums to zero over
            // a side's deltas, and +leak t, which does not. That second part is collected here for
            // the 1x1 bias.
            constant += weight * leak * knees[(size_t) j].threshold;
        }
    }

    l.mixBias[(size_t) destination] += constant;
}

void WaveNetDesigner::output (int layer, int source, const std::array<double, headTaps>& headFilter, double scale)
{
    // The two reserved channels and the head are written by assignment, so a second output would
    // overwrite or mix with the first.
    if (outputLayer >= 0)
        throw std::logic_error ("WaveNetDesigner: the output is already set");

    outputLayer = layer;
    auto& l = layers.at ((size_t) layer);
    const int plus = channels - 2, minus = channels - 1;
    // The newest tap, lag 0, so the source channel is passed on without delay. It is read as it
    // enters this layer, before the layer's own 1x1 result is added.
    const int now = l.kernelSize - 1;
    l.weight (plus, source, now) = 1.0;
    l.weight (minus, source, now) = -1.0;

    // Every layer's activations are summed into the head; only this layer uses the two channels.
    for (int k = 0; k < headTaps; ++k)
    {
        // The head sees 1.01 times the signal from the pair, and the division takes that factor
        // out again, as in filter.
        head[(size_t) (plus * headTaps + k)] = headFilter[(size_t) k] / (1.0 + leak);
        head[(size_t) (minus * headTaps + k)] = -headFilter[(size_t) k] / (1.0 + leak);
    }
    headScale = scale;
}

nlohmann::ordered_json WaveNetDesigner::config() const
{
    using json = nlohmann::ordered_json;
    const auto n = kernelSizes.size();

    json activation = { { "type", "LeakyReLU" }, { "negative_slope", leak } };
    json array;
    array["input_size"] = 1;
    array["condition_size"] = 1;
    array["channels"] = channels;
    array["bottleneck"] = channels;
    array["kernel_sizes"] = kernelSizes;
    array["dilations"] = dilations;
    array["activation"] = json::array();
    array["gating_mode"] = json::array();
    // The activation and gating lists need one entry per layer, although all entries are the same.
    for (size_t i = 0; i < n; ++i)
    {
        array["activation"].push_back (activation);
        array["gating_mode"].push_back ("none");
    }
    array["layer1x1"] = { { "active", true }, { "groups", 1 } };
    array["head"] = { { "out_channels", 1 }, { "kernel_size", headTaps }, { "bias", true } };

    json config;
    // There is a single layer array, but the format expects a list of them.
    config["layers"] = json::array ({ array });
    config["head_scale"] = headScale;
    return config;
}

std::vector<float> WaveNetDesigner::weights() const
{
    // Without an output the head would be all zero and the model silent, so this is treated as a
    // misuse.
    if (outputLayer < 0)
        throw std::logic_error ("WaveNetDesigner: no output set");

    std::vector<float> w;
    const auto put = [&w] (double value) { w.push_back ((float) value); };

    // rechannel: the input goes to residual channel 0 only
    for (int c = 0; c < channels; ++c)
        put (c == 0 ? 1.0 : 0.0);

    // The list has no markers, so position alone gives a number its meaning and this order must
    // not change. A layer takes 64 weights per kernel tap plus 88 more; the standard shape comes
    // to 12146 numbers in all, including the 8 above and the 130 after the loop.
    for (const auto& l : layers)
    {
        for (double value : l.conv)
            put (value);
        for (double value : l.convBias)
            put (value);
        for (int c = 0; c < channels; ++c)
            put (0.0); // input mix-in: the input already lives in residual channel 0
        for (double value : l.mix)
            put (value);
        for (double value : l.mixBias)
            put (value);
    }

    for (double value : head)
        put (value);
    put (0.0); // head bias
    // The same scale also appears in config, and both are taken from headScale so they cannot
    // differ.
    put (headScale); // head_scale
    return w;
}
} // namespace demo
