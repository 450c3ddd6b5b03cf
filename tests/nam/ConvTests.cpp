#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "nam/conv1d.h"
#include "nam/conv1x1.h"
#include "nam/ring_buffer.h"
#include "support/AllocationCounter.h"
#include "support/ModelFixtures.h"
#include "support/Errors.h"

namespace
{
struct Shape
{
    int in, out, kernel, dilation;
    bool bias;
    int groups;
};

std::string describe (const Shape& s)
{
    return "in " + std::to_string (s.in) + " out " + std::to_string (s.out) + " K " + std::to_string (s.kernel) + " d "
           + std::to_string (s.dilation) + (s.bias ? " bias" : "") + " groups " + std::to_string (s.groups);
}

// The kernel as dense double matrices, unpacked from the flat list in the documented order:
// depthwise channel then tap; otherwise group, output, input, tap; the bias last.
struct Reference
{
    std::vector<Eigen::MatrixXd> taps;
    Eigen::VectorXd bias;
    size_t consumed = 0;

    Reference (const Shape& s, const std::vector<float>& w)
    {
        taps.assign ((size_t) s.kernel, Eigen::MatrixXd::Zero (s.out, s.in));
        size_t p = 0;
        if (s.in == s.groups && s.out == s.groups)
        {
            for (int c = 0; c < s.in; ++c)
                for (int k = 0; k < s.kernel; ++k)
                    taps[(size_t) k](c, c) = w[p++];
        }
        else
        {
            const int inG = s.in / s.groups, outG = s.out / s.groups;
            for (int g = 0; g < s.groups; ++g)
                for (int o = 0; o < outG; ++o)
                    for (int i = 0; i < inG; ++i)
                        for (int k = 0; k < s.kernel; ++k)
                            taps[(size_t) k](g * outG + o, g * inG + i) = w[p++];
        }
        bias = Eigen::VectorXd::Zero (s.out);
        if (s.bias)
            for (int o = 0; o < s.out; ++o)
                bias (o) = w[p++];
        consumed = p;
    }

    // y[t] = sum_k W_k x[t - d (K - 1 - k)] + b, with `past` standing for every frame before 0.
    Eigen::MatrixXd run (const Shape& s, const Eigen::MatrixXf& x, const Eigen::VectorXf* past = nullptr) const
    {
        Eigen::MatrixXd y (s.out, x.cols());
        for (Eigen::Index t = 0; t < x.cols(); ++t)
        {
            Eigen::VectorXd sum = bias;
            for (int k = 0; k < s.kernel; ++k)
            {
                const Eigen::Index source = t - (Eigen::Index) s.dilation * (s.kernel - 1 - k);
                Eigen::VectorXd frame = Eigen::VectorXd::Zero (s.in);
                if (source >= 0)
                    frame = x.col (source).cast<double>();
                else if (past != nullptr)
                    frame = past->cast<double>();
                sum += taps[(size_t) k] * frame;
            }
            y.col (t) = sum;
        }
        return y;
    }
};

size_t expectedWeightCount (const Shape& s)
{
    const bool depthwise = s.in == s.groups && s.out == s.groups;
    return (size_t) (depthwise ? s.kernel * s.in : s.kernel * s.out * s.in / s.groups) + (s.bias ? (size_t) s.out : 0u);
}

Eigen::MatrixXf randomSignal (int channels, int frames, uint32_t seed)
{
    const auto values = testing_support::randomWeights ((size_t) channels * frames, seed);
    return Eigen::Map<const Eigen::MatrixXf> (values.data(), channels, frames);
}

// Runs the signal through the layer in blocks of the given lengths (cycled) and collects the output.
Eigen::MatrixXf runInBlocks (nam::Conv1D& conv, const Eigen::MatrixXf& x, const std::vector<int>& sizes)
{
    Eigen::MatrixXf y (conv.get_out_channels(), x.cols());
    Eigen::Index done = 0;
    for (size_t b = 0; done < x.cols(); ++b)
    {
        const int n = (int) std::min<Eigen::Index> (sizes[b % sizes.size()], x.cols() - done);
        conv.Process (x.middleCols (done, n), n);
        y.middleCols (done, n) = conv.GetOutput().leftCols (n);
        done += n;
    }
    return y;
}

const std::vector<Shape> kShapes {
    { 1, 1, 1, 1, false, 1 }, // a single gain
    { 3, 5, 3, 2, true, 1 }, // dense, dilated
    { 4, 8, 2, 1, true, 2 }, // two groups
    { 8, 8, 3, 4, false, 4 }, // dense with two-channel blocks (in = out but not = groups)
    { 8, 8, 3, 2, true, 8 }, // depthwise
    { 6, 6, 1, 1, true, 3 }, // pointwise, grouped
    { 2, 4, 4, 8, true, 2 }, // wide dilation, more outputs per group than inputs
    { 16, 16, 3, 1, false, 16 }, // depthwise, no bias
    { 5, 3, 5, 3, true, 1 }, // odd sizes: output columns never aligned
};
} // namespace

//==============================================================================
TEST (Conv1D, MatchesReferenceAndIsBlockSizeInvariant)
{
    const int frames = 700;
    for (size_t index = 0; index < kShapes.size(); ++index)
    {
        const Shape& s = kShapes[index];
        SCOPED_TRACE (describe (s));

        nam::Conv1D conv (s.in, s.out, s.kernel, s.bias ? 1 : 0, s.dilation, s.groups);
        EXPECT_EQ (conv.get_kernel_size(), s.kernel);
        EXPECT_EQ (conv.get_in_channels(), s.in);
        EXPECT_EQ (conv.get_out_channels(), s.out);
        EXPECT_EQ (conv.is_depthwise_(), s.in == s.groups && s.out == s.groups);

        // One spare value after the layer's own: it must be left where it is.
        auto weights = testing_support::randomWeights (expectedWeightCount (s) + 1, 100 + (uint32_t) index);
        const Reference reference (s, weights);
        auto it = weights.begin();
        conv.set_weights_ (it, weights.end());
        EXPECT_EQ ((size_t) (it - weights.begin()), reference.consumed);
        EXPECT_EQ ((size_t) conv.get_num_weights(), reference.consumed);

        const Eigen::MatrixXf x = randomSignal (s.in, frames, 7 + (uint32_t) index);
        conv.SetMaxBufferSize (frames);
        const Eigen::MatrixXf whole = runInBlocks (conv, x, { frames });
        EXPECT_LT ((whole.cast<double>() - reference.run (s, x)).cwiseAbs().maxCoeff(), 1e-5);

        // Random block lengths up to the prepared size: the history carries across blocks (with
        // rewinds of the ring on the way) and every sample comes out bit for bit the same.
        std::mt19937 rng (55 + (uint32_t) index);
        std::vector<int> sizes;
        for (int i = 0; i < 200; ++i)
            sizes.push_back (std::uniform_int_distribution<int> (1, 37) (rng));
        conv.SetMaxBufferSize (37);
        EXPECT_EQ (runInBlocks (conv, x, sizes), whole);
        conv.SetMaxBufferSize (37);
        EXPECT_EQ (runInBlocks (conv, x, { 1 }), whole);
    }
}

TEST (Conv1D, DilatedTapsMeetTheRightFrames)
{
    // Kernel 3, dilation 2: y[t] = w0 x[t-4] + w1 x[t-2] + w2 x[t]; a fresh history is silence.
    nam::Conv1D conv (1, 1, 3, 0, 2, 1);
    std::vector<float> w { 100.0f, 10.0f, 1.0f };
    auto it = w.begin();
    conv.set_weights_ (it, w.end());
    conv.SetMaxBufferSize (8);
    Eigen::MatrixXf impulse = Eigen::MatrixXf::Zero (1, 8);
    impulse (0, 0) = 1.0f;
    conv.Process (impulse, 8);
    Eigen::RowVectorXf expected (8);
    expected << 1, 0, 10, 0, 100, 0, 0, 0;
    EXPECT_EQ (conv.GetOutput().row (0), expected);

    // SetMaxBufferSize forgets the past: after it, a block sees silence before its first frame again.
    Eigen::MatrixXf ones = Eigen::MatrixXf::Ones (1, 3);
    conv.SetMaxBufferSize (8);
    conv.Process (ones, 3);
    const Eigen::RowVectorXf fresh = conv.GetOutput().row (0).head (3);
    conv.Process (ones, 3);
    conv.SetMaxBufferSize (8);
    conv.Process (ones, 3);
    EXPECT_EQ (conv.GetOutput().row (0).head (3), fresh);
    EXPECT_EQ (fresh, (Eigen::RowVectorXf (3) << 1, 1, 11).finished());
}

TEST (Conv1D, PrewarmCacheRestoresASteadyHistory)
{
    const Shape s { 3, 2, 3, 3, true, 1 };
    nam::Conv1D conv (s.in, s.out, s.kernel, 1, s.dilation, s.groups);
    auto weights = testing_support::randomWeights (expectedWeightCount (s), 9);
    const Reference reference (s, weights);
    auto it = weights.begin();
    conv.set_weights_ (it, weights.end());
    conv.SetMaxBufferSize (16);

    const Eigen::MatrixXf warm = randomSignal (s.in, 10, 1);
    conv.Process (warm, 10);
    EXPECT_FALSE (conv.IsPrewarmCached());
    conv.CacheStateAsPrewarmed();
    EXPECT_TRUE (conv.IsPrewarmCached());
    const Eigen::VectorXf cached = warm.col (9);

    // Anything processed afterwards is forgotten by PrewarmFromCache: every past frame becomes the
    // cached one, also across a ring rewind.
    for (int i = 0; i < 5; ++i)
        conv.Process (randomSignal (s.in, 16, 20 + (uint32_t) i), 16);
    conv.PrewarmFromCache();
    const Eigen::MatrixXf x = randomSignal (s.in, 12, 2);
    conv.Process (x, 12);
    EXPECT_LT ((conv.GetOutput().leftCols (12).cast<double>() - reference.run (s, x, &cached)).cwiseAbs().maxCoeff(), 1e-5);
    EXPECT_TRUE (conv.GetInputBuffer().GetStorage().leftCols (conv.get_lookback()).isApprox (cached.replicate (1, conv.get_lookback())));

    // New weights forget the cached frame.
    it = weights.begin();
    conv.set_weights_ (it, weights.end());
    EXPECT_FALSE (conv.IsPrewarmCached());
}

TEST (Conv1D, LongerBlockThanPreparedGrowsKeepingHistory)
{
    const Shape s { 2, 3, 4, 2, true, 1 };
    nam::Conv1D conv (s.in, s.out, s.kernel, 1, s.dilation, 1);
    auto weights = testing_support::randomWeights (expectedWeightCount (s), 4);
    const Reference reference (s, weights);
    auto it = weights.begin();
    conv.set_weights_ (it, weights.end());
    conv.SetMaxBufferSize (8);

    const Eigen::MatrixXf x = randomSignal (s.in, 60, 5);
    const Eigen::MatrixXf y = runInBlocks (conv, x, { 5, 8, 30, 3, 14 });
    EXPECT_LT ((y.cast<double>() - reference.run (s, x)).cwiseAbs().maxCoeff(), 1e-5);
    EXPECT_GE (conv.GetMaxBufferSize(), 30);
}

//==============================================================================
TEST (Conv1x1, MatchesReferenceOnStridedInput)
{
    for (size_t index = 0; index < kShapes.size(); ++index)
    {
        Shape s = kShapes[index];
        s.kernel = 1;
        s.dilation = 1;
        SCOPED_TRACE (describe (s));

        nam::Conv1x1 conv (s.in, s.out, s.bias, s.groups);
        EXPECT_EQ (conv.get_out_channels(), s.out);
        auto weights = testing_support::randomWeights (expectedWeightCount (s) + 2, 300 + (uint32_t) index);
        const Reference reference (s, weights);
        auto it = weights.begin();
        conv.set_weights_ (it, weights.end());
        EXPECT_EQ ((size_t) (it - weights.begin()), reference.consumed);
        EXPECT_EQ ((size_t) conv.get_num_weights(), reference.consumed);

        // The input is the middle rows of a taller matrix: its columns are further apart than its height.
        const Eigen::MatrixXf tall = randomSignal (s.in + 3, 90, 8 + (uint32_t) index);
        const auto x = tall.middleRows (1, s.in);
        conv.SetMaxBufferSize (90);
        conv.process_ (x, 90);
        const Eigen::MatrixXf whole = conv.GetOutput().leftCols (90);
        EXPECT_LT ((whole.cast<double>() - reference.run (s, x)).cwiseAbs().maxCoeff(), 1e-5);

        // Block by block, bit for bit the same.
        for (int start = 0; start < 90; start += 7)
        {
            const int n = std::min (7, 90 - start);
            conv.process_ (x.middleCols (start, n), n);
            EXPECT_EQ (conv.GetOutput().leftCols (n), whole.middleCols (start, n)) << start;
        }
    }

    // Without bias the output is the product alone.
    nam::Conv1x1 plain (2, 2, false, 1);
    std::vector<float> w { 1.0f, 2.0f, 3.0f, 4.0f, 99.0f };
    auto it = w.begin();
    plain.set_weights_ (it, w.end());
    EXPECT_EQ (*it, 99.0f);
    plain.SetMaxBufferSize (1);
    plain.process_ ((Eigen::MatrixXf (2, 1) << 1.0f, 10.0f).finished(), 1);
    EXPECT_EQ (plain.GetOutput().col (0), (Eigen::Vector2f (21.0f, 43.0f)));
}

//==============================================================================
TEST (ConvShapes, BadShapesAreRefusedWithClearMessages)
{
    struct Case
    {
        int in, out, groups, kernel, dilation;
        std::string message;
    };
    const std::vector<Case> cases {
        { 4, 6, 4, 3, 1, "out_channels (6) must be divisible by numGroups (4)" },
        { 6, 8, 4, 3, 1, "in_channels (6) must be divisible by numGroups (4)" },
        { 4, 4, 0, 3, 1, "numGroups (0) must be at least 1" },
        { 4, 4, -2, 3, 1, "numGroups (-2) must be at least 1" },
        { 0, 4, 1, 3, 1, "in_channels (0) must be at least 1" },
        { 4, 0, 1, 3, 1, "out_channels (0) must be at least 1" },
        { 4, 4, 1, 0, 1, "kernel_size (0) must be at least 1" },
        { 4, 4, 1, 3, 0, "dilation (0) must be at least 1" },
        { 4, 4, 1, 3, -1, "dilation (-1) must be at least 1" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([&] { nam::Conv1D (c.in, c.out, c.kernel, 1, c.dilation, c.groups); }), c.message);
        // The pointwise layer has no kernel size or dilation to get wrong.
        if (c.kernel >= 1 && c.dilation >= 1)
            EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([&] { nam::Conv1x1 (c.in, c.out, true, c.groups); }), c.message);
    }

    // Shapes no real model has are refused before anything is allocated for them.
    EXPECT_THROW (nam::Conv1D (4, 4, 3, 1, 1 << 30, 1), std::runtime_error);
    EXPECT_THROW (nam::Conv1D (100000, 100000, 3, 1, 1, 1), std::runtime_error);
    EXPECT_THROW (nam::Conv1x1 (100000, 100000, true, 1), std::runtime_error);

    // A refused shape leaves a working layer as it was.
    nam::Conv1D conv (2, 2, 2, 0, 1, 1);
    EXPECT_THROW (conv.set_size_ (3, 2, 2, false, 1, 2), std::runtime_error);
    EXPECT_EQ (conv.get_in_channels(), 2);
    EXPECT_EQ (conv.get_num_weights(), 8);
}

TEST (ConvShapes, ShortWeightListsAreErrorsNotOverreads)
{
    // The list holds exactly one value too few: nothing is read (ASan would see a read past the
    // end of the vector's storage) and the caller's position is unchanged.
    {
        nam::Conv1D conv (8, 8, 3, 1, 1, 4); // 3 x 8 x 8 / 4 + 8 = 56
        std::vector<float> w (55, 0.5f);
        auto it = w.begin();
        EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([&] { conv.set_weights_ (it, w.end()); }),
                   "Conv1D: weight list too short: needs 56 values, 55 remain");
        EXPECT_EQ (it, w.begin());
        EXPECT_TRUE (conv.GetBias().isZero());
    }
    {
        nam::Conv1D conv;
        std::vector<float> w (23, 0.5f); // depthwise 8 x 3, no bias
        auto it = w.begin();
        EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([&] { conv.set_size_and_weights_ (8, 8, 3, 2, false, 8, it, w.end()); }),
                   "Conv1D: weight list too short: needs 24 values, 23 remain");
    }
    {
        nam::Conv1x1 conv (4, 6, true, 2); // 6 x 4 / 2 + 6 = 18
        std::vector<float> w (17, 0.5f);
        auto it = w.begin();
        EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([&] { conv.set_weights_ (it, w.end()); }),
                   "Conv1x1: weight list too short: needs 18 values, 17 remain");
        EXPECT_EQ (it, w.begin());
    }
    {
        nam::Conv1x1 conv (5, 5, false, 5);
        std::vector<float> w;
        auto it = w.begin();
        EXPECT_EQ (testing_support::errorOf<std::runtime_error> ([&] { conv.set_weights_ (it, w.end()); }),
                   "Conv1x1: weight list too short: needs 5 values, 0 remain");
    }
}

TEST (ConvShapes, WrongInputHeightIsRefused)
{
    nam::Conv1D conv (3, 3, 2, 0, 1, 1);
    conv.SetMaxBufferSize (4);
    EXPECT_THROW (conv.Process (Eigen::MatrixXf::Zero (2, 4), 4), std::invalid_argument);
    EXPECT_THROW (conv.Process (Eigen::MatrixXf::Zero (3, 2), 4), std::invalid_argument);
    nam::Conv1x1 pointwise (3, 2, false, 1);
    pointwise.SetMaxBufferSize (4);
    EXPECT_THROW (pointwise.process_ (Eigen::MatrixXf::Zero (4, 4), 4), std::invalid_argument);
}

//==============================================================================
TEST (RingBuffer, RewindKeepsTheLookBackReadable)
{
    nam::RingBuffer ring;
    ring.SetLookback (3);
    ring.Reset (2, 4);
    EXPECT_EQ (ring.GetStorage().cols(), 2 * 3 + 4);
    EXPECT_EQ (ring.GetWritePosition(), 3);

    // Frame f holds (f, -f). After many writes (with rewinds), the last 3 frames plus the block
    // just written read back in order.
    int frame = 1;
    for (int block = 0; block < 20; ++block)
    {
        const int n = 1 + block % 4;
        Eigen::MatrixXf input (2, n);
        for (int i = 0; i < n; ++i)
            input.col (i) << (float) frame + i, -(float) (frame + i);
        ring.Write (input, n);
        const Eigen::MatrixXf seen = ring.Read (n + 3, 3);
        for (int i = 0; i < n + 3; ++i)
        {
            const float expected = std::max (0.0f, (float) (frame - 3 + i));
            EXPECT_EQ (seen (0, i), expected) << block << " " << i;
            EXPECT_EQ (seen (1, i), -expected) << block << " " << i;
        }
        ring.Advance (n);
        frame += n;
    }

    Eigen::VectorXf last;
    ring.CacheLastWrittenSample (last);
    EXPECT_EQ (last, (Eigen::Vector2f ((float) frame - 1, 1.0f - (float) frame)));
    ring.FillWithSample (Eigen::Vector2f (7.0f, 8.0f));
    EXPECT_EQ (ring.GetWritePosition(), 3);
    EXPECT_TRUE (ring.Read (3, 3).row (0).isApproxToConstant (7.0f));

    // Without look-back and before any write, the last sample is silence rather than column -1.
    nam::RingBuffer empty;
    empty.Reset (3, 4);
    empty.CacheLastWrittenSample (last);
    EXPECT_EQ (last, Eigen::Vector3f::Zero());
}

//==============================================================================
TEST (ConvAllocation, ProcessAllocatesNothing)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();

    const int frames = 4096;
    const auto weights = [] (size_t count) { return testing_support::randomWeights (count, 3, 0.2f); };

    nam::Conv1D dense (16, 16, 3, 1, 8, 1);
    nam::Conv1D grouped (16, 32, 2, 1, 64, 4);
    nam::Conv1D depthwise (16, 16, 3, 0, 512, 16);
    nam::Conv1x1 pointwise (16, 16, true, 1);
    nam::Conv1x1 pointwiseGrouped (16, 8, false, 2);
    for (nam::Conv1D* conv : { &dense, &grouped, &depthwise })
    {
        auto w = weights ((size_t) conv->get_num_weights());
        auto it = w.begin();
        conv->set_weights_ (it, w.end());
        conv->SetMaxBufferSize (frames);
    }
    for (nam::Conv1x1* conv : { &pointwise, &pointwiseGrouped })
    {
        auto w = weights ((size_t) conv->get_num_weights());
        auto it = w.begin();
        conv->set_weights_ (it, w.end());
        conv->SetMaxBufferSize (frames);
    }

    const Eigen::MatrixXf x = randomSignal (16, frames, 11);
    const Eigen::MatrixXf wide = randomSignal (20, frames, 12);
    testing_support::AllocationCounter counter;
    // Whole blocks, then odd ones that force ring rewinds, then a strided input.
    for (int n : { frames, frames, 1000, 3, frames, 1 })
    {
        dense.Process (x, n);
        grouped.Process (x, n);
        depthwise.Process (x, n);
        pointwise.process_ (x, n);
        pointwiseGrouped.process_ (wide.middleRows (2, 16), n);
    }
    dense.CacheStateAsPrewarmed();
    dense.PrewarmFromCache();
    EXPECT_EQ (counter.allocations(), 0u);
}
