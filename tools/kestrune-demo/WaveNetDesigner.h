#pragma once

// Writes WaveNet weights by hand instead of by training. A WaveNet layer with LeakyReLU can be
// made to do exact signal-processing work:
//
//  - linear filtering: two activation channels carry z and -z; LeakyReLU(z) - LeakyReLU(-z) is
//    exactly 1.01 z, so the layer's 1x1 convolution can add any FIR of the residual channels
//    (taps at multiples of the layer's dilation) to a residual channel;
//  - saturation: six channels carry u - t for three knees on either side; a weighted sum of
//    rectified knees is a piecewise-linear clipping curve that ends flat, so the output is bounded.
//    The leak of LeakyReLU cancels because the knee slopes sum to zero, and its constant part
//    goes into the 1x1 bias;
//  - output: two reserved channels carry the final signal into the head, whose 16 taps are the
//    last tone filter.
//
// Residual channel 0 holds the input; the other seven are free working storage. Layers that nothing
// uses stay all zero, which makes them exact pass-throughs.

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace demo
{
class WaveNetDesigner
{
public:
    static constexpr int channels = 8;
    static constexpr int headTaps = 16;

    /** One layer array with these per-layer kernel sizes and dilations. */
    WaveNetDesigner (std::vector<int> kernelSizes, std::vector<int> dilations);

    /** The standard fast-path shape: 23 layers, 8 channels, 16-tap head. */
    static WaveNetDesigner standardShape();

    struct Tap
    {
        int source; // residual channel
        int lag; // in samples; a multiple of the layer's dilation
        double gain;
    };

    /** residual[destination] becomes sum(taps) (replace) or gains sum(taps) (accumulate). */
    void filter (int layer, int destination, const std::vector<Tap>& taps, bool replace);

    /** A clipping curve through the origin with slope 1, bending at knee1 to slope `slope2` and
        going flat at knee2; the negative side's knees are given separately (asymmetry). */
    struct Curve
    {
        double knee1 = 0.6, knee2 = 1.6, slope2 = 0.45;
        double negativeKnee1 = 0.6, negativeKnee2 = 1.6, negativeSlope2 = 0.45;
        double outputGain = 1.0;
    };

    /** residual[destination] gains curve(sum(taps)); the destination should hold silence. */
    void saturate (int layer, int destination, const std::vector<Tap>& taps, const Curve& curve);

    /** The model output: `headFilter` (16 taps, oldest first) over residual[source] of `layer`,
        times `scale`. Call once, for a layer after every other use. */
    void output (int layer, int source, const std::array<double, headTaps>& headFilter, double scale);

    int numLayers() const { return (int) kernelSizes.size(); }
    bool isStandardShape() const;

    /** The "config" object of the model document. */
    nlohmann::ordered_json config() const;

    /** The flat weight list in the WaveNet's reading order. */
    std::vector<float> weights() const;

private:
    struct Layer
    {
        int kernelSize = 1, dilation = 1;
        std::vector<double> conv; // [out][in][tap], tap 0 oldest
        std::array<double, channels> convBias {};
        std::array<double, channels * channels> mix {}; // 1x1: [out][in]
        std::array<double, channels> mixBias {};
        int usedChannels = 0;

        double& weight (int out, int in, int tap) { return conv[(size_t) ((out * channels + in) * kernelSize + tap)]; }
    };

    int takeChannels (int layer, int count);
    int tapIndex (int layer, int lag) const;

    std::vector<int> kernelSizes, dilations;
    std::vector<Layer> layers;
    std::array<double, channels * headTaps> head {}; // [in][tap]
    double headScale = 1.0;
    int outputLayer = -1;
};
} // namespace demo
