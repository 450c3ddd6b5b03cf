/*
 * Checks two models built from other models: SlimmableContainer, which runs one child chosen by a
 * size value, and Sequential, which feeds each child's output into the next. Small helpers
 * assemble JSON documents that nam::get_dsp loads, and these cover load errors, channel and rate
 * rules, and the audio itself. Where the tests must see which child was reset, prewarmed or run,
 * they build the models directly around SpyModel children that count those calls. Both models need
 * a Reset before audio, so the processing tests call ResetAndPrewarm first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nam/container.h"
#include "nam/get_dsp.h"
#include "nam/sequential.h"
#include "support/AllocationCounter.h"
#include "support/BackgroundAudio.h"
#include "support/ModelFixtures.h"
#include "support/Errors.h"

using nlohmann::json;

namespace
{
// Builds a Linear model without bias whose weights are its impulse response, the undelayed tap
// first: { 0, 2 } delays the input by one sample and doubles it. A rate of -1 stands for an
// undeclared one.
json linearDocument (const std::vector<float>& response, double rate = 48000.0, int in = 1, int out = 1)
{
    std::vector<float> weights;
    // Equal channel counts take a single response, other shapes one per channel of the larger
    // side. One input and two outputs therefore store the same response twice.
    const int responses = in == out ? 1 : std::max (in, out);
    for (int r = 0; r < responses; ++r)
        weights.insert (weights.end(), response.begin(), response.end());
    return testing_support::modelDocument ("Linear",
                                           { { "receptive_field", response.size() }, { "bias", false }, { "in_channels", in }, { "out_channels", out } },
                                           weights, "0.5.4", rate);
}

// Pairs each child document with its max_value and keeps the given order, so tests can also pass
// thresholds that are unsorted or equal.
json containerDocument (const std::vector<std::pair<double, json>>& children, double rate = 48000.0)
{
    // Explicitly an array, because a default json value is null and an empty list of children
    // would then not appear as an empty array.
    json submodels = json::array();
    for (const auto& [maxValue, model] : children)
        submodels.push_back ({ { "max_value", maxValue }, { "model", model } });
    return testing_support::modelDocument ("SlimmableContainer", { { "submodels", submodels } }, {}, "0.5.4", rate);
}

// The chain declares no rate of its own by default, which leaves it to take one from its children.
json chainDocument (const std::vector<json>& children, double rate = -1.0)
{
    return testing_support::modelDocument ("Sequential", { { "models", children } }, {}, "0.5.4", rate);
}

// Gives the message of the error raised while loading, or "(no error)" when the document loads.
std::string errorOf (const json& document)
{
    return testing_support::errorOf ([&] { nam::get_dsp (document); });
}

// Feeds a mono signal through the model in blocks of the given length, the last one shorter if
// needed: four samples in blocks of 3 run as 3 and 1. State carries over between blocks, since
// nothing is reset here.
std::vector<float> runBlocks (nam::DSP& model, const std::vector<float>& x, int block)
{
    // The input is copied because process takes pointers to non-const samples.
    std::vector<float> in = x, out (x.size());
    for (size_t done = 0; done < x.size();)
    {
        const int n = (int) std::min<size_t> ((size_t) block, x.size() - done);
        float* ip[] = { in.data() + done };
        float* op[] = { out.data() + done };
        model.process (ip, op, n);
        done += (size_t) n;
    }
    return out;
}

// A 1 x 1 model that records what is done to it and scales its input by a fixed gain.
class SpyModel : public nam::DSP
{
public:
    SpyModel (float gain, double rate, long prewarmSamples = 0)
        : DSP (1, 1, rate), gain (gain), prewarmSamples (prewarmSamples) {}

    void process (float** in, float** out, int n) override
    {
        ++processCalls;
        processedFrames += n;
        for (int t = 0; t < n; ++t)
            out[0][t] = gain * in[0][t];
    }
    long GetPrewarmSamples() override { return prewarmSamples; }
    // Counts the call and then runs the base class's prewarm, so the spy still behaves like an
    // ordinary model.
    void prewarm() override
    {
        ++prewarmCalls;
        DSP::prewarm();
    }
    // Records the arguments before passing them on, so tests can tell which rate and block size a
    // parent model handed down.
    void Reset (double rate, int size) override
    {
        ++resets;
        lastResetRate = rate;
        lastResetSize = size;
        DSP::Reset (rate, size);
    }

    float gain;
    // Public and not const, so a test can change the reported count after the parent model has
    // taken ownership.
    long prewarmSamples;
    int processCalls = 0, prewarmCalls = 0, resets = 0;
    long processedFrames = 0;
    double lastResetRate = 0.0;
    int lastResetSize = 0;
};

// Builds a container directly from spies and keeps a way to look at them. There is one child per
// threshold, in the order given.
struct SpyContainer
{
    explicit SpyContainer (std::vector<double> thresholds, double rate = 48000.0)
    {
        std::vector<nam::container::Submodel> submodels;
        for (size_t i = 0; i < thresholds.size(); ++i)
        {
            // The gain is the child's index plus one, so the output level alone shows which child
            // ran.
            auto spy = std::make_unique<SpyModel> ((float) (i + 1), rate);
            // The raw pointer must be taken before the move on the next line empties the
            // unique_ptr.
            spies.push_back (spy.get());
            submodels.push_back ({ thresholds[i], std::move (spy) });
        }
        model = std::make_unique<nam::container::ContainerModel> (std::move (submodels), rate);
    }

    std::unique_ptr<nam::container::ContainerModel> model;
    // Not owning: the children belong to the container, so these pointers are valid only while
    // model is alive.
    std::vector<SpyModel*> spies;
};
} // namespace

//==============================================================================
TEST (SlimmableContainer, BuildErrors)
{
    const json a = linearDocument ({ 1.0f, 0.5f });
    const json b = linearDocument ({ 0.25f });
    struct Case
    {
        const char* name;
        json document;
        std::string message;
    };
    // Thresholds must rise strictly, so two equal ones get the same message as a descending pair.
    // The last must reach 1.0, which leaves no size without a child.
    const std::vector<Case> cases {
        { "no submodels", testing_support::modelDocument ("SlimmableContainer", json::object(), {}),
          "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "empty submodels", containerDocument ({}), "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "submodels not an array",
          testing_support::modelDocument ("SlimmableContainer", { { "submodels", { { "max_value", 1.0 } } } }, {}),
          "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "equal thresholds", containerDocument ({ { 0.5, a }, { 0.5, b } }),
          "ContainerModel: submodels must be sorted by ascending max_value" },
        { "descending thresholds", containerDocument ({ { 1.0, a }, { 0.5, b } }),
          "ContainerModel: submodels must be sorted by ascending max_value" },
        { "last threshold below 1", containerDocument ({ { 0.5, a }, { 0.9, b } }),
          "ContainerModel: last submodel max_value must be >= 1.0" },
        { "child of another rate", containerDocument ({ { 0.5, a }, { 1.0, linearDocument ({ 1.0f }, 44100.0) } }),
          "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)" },
        { "child that fails to load",
          containerDocument ({ { 1.0, testing_support::modelDocument ("Nonesuch", json::object(), {}) } }),
          "No config parser registered for architecture: Nonesuch" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (errorOf (c.document), c.message) << c.name;

    // Errors of the JSON reader pass through: a missing "max_value" or "model", a non-numeric threshold.
    for (const json& element : { json { { "model", a } }, json { { "max_value", 1.0 } }, json { { "max_value", "1" }, { "model", a } } })
    {
        const json document = testing_support::modelDocument ("SlimmableContainer", { { "submodels", { element } } }, {});
        // Expects the JSON library's common base class, because a missing member and a wrong type
        // are reported as different subclasses.
        EXPECT_THROW (nam::get_dsp (document), json::exception) << element.dump();
    }
}

TEST (SlimmableContainer, ChildrenMustShareTheContainersChannels)
{
    // The caller sizes its channel pointers by the container's counts; a child that reads or writes
    // more channels than the first one would run past them.
    const json mono = linearDocument ({ 1.0f });
    const json wide = linearDocument ({ 1.0f }, 48000.0, 1, 2);
    // Both orders are tried, so neither a wider nor a narrower later child is accepted. Only the
    // fact of an error is checked, not its wording.
    EXPECT_NE (errorOf (containerDocument ({ { 0.5, mono }, { 1.0, wide } })), "(no error)");
    EXPECT_NE (errorOf (containerDocument ({ { 0.5, wide }, { 1.0, mono } })), "(no error)");

    auto both = nam::get_dsp (containerDocument ({ { 0.5, wide }, { 1.0, wide } }));
    EXPECT_EQ (both->GetNumInputChannels(), 1);
    EXPECT_EQ (both->GetNumOutputChannels(), 2);
}

TEST (SlimmableContainer, SampleRatesAndBreakpoints)
{
    auto one = nam::get_dsp (containerDocument ({ { 1.0, linearDocument ({ 1.0f }) } }));
    // The last child's threshold is not a breakpoint, as there is no further child to change to.
    // With a single child the list is therefore empty.
    EXPECT_TRUE (dynamic_cast<nam::SlimmableModel&> (*one).GetSlimmableSizeBreakpoints().empty());

    // Children without a declared rate are accepted; a container without one accepts any rates.
    EXPECT_NO_THROW (nam::get_dsp (containerDocument ({ { 0.5, linearDocument ({ 1.0f }, 48000.0) },
                                                        { 1.0, linearDocument ({ 1.0f }, -1.0) } })));
    EXPECT_NO_THROW (nam::get_dsp (containerDocument ({ { 0.5, linearDocument ({ 1.0f }, 48000.0) },
                                                        { 1.0, linearDocument ({ 1.0f }, 44100.0) } },
                                                      -1.0)));

    SpyContainer c ({ 0.25, 0.5, 1.0 });
    EXPECT_EQ (c.model->GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.25, 0.5 }));
}

TEST (SlimmableContainer, SizeChoosesTheChildAndResetsOnlyThatOne)
{
    SpyContainer c ({ 0.25, 0.5, 1.0 });
    auto& model = *c.model;
    // A new container starts on its last child, the one for the largest sizes, before any size has
    // been set.
    EXPECT_EQ (model.GetActiveIndex(), 2u);

    // Before any Reset the children are reset at the container's expected rate.
    model.SetSlimmableSize (0.1);
    EXPECT_EQ (c.spies[0]->resets, 1);
    EXPECT_EQ (c.spies[0]->lastResetRate, 48000.0);

    model.Reset (44100.0, 64);
    EXPECT_EQ (c.spies[0]->resets, 2);
    // Reset reaches only the active child. The others are left alone until a size change selects
    // them, which is when they get their own reset.
    EXPECT_EQ (c.spies[1]->resets + c.spies[2]->resets, 0);

    // A child serves sizes strictly below its max_value, so 0.24 picks the first and 0.25 already
    // the second. Sizes past the last threshold stay with the last child. NaN compares false with
    // each threshold and ends up there too.
    const std::vector<std::pair<double, size_t>> table { { 0.1, 0 }, { 0.24, 0 }, { 0.25, 1 }, { 0.4, 1 }, { 0.5, 2 }, { 0.99, 2 }, { 1.0, 2 }, { 7.0, 2 }, { NAN, 2 }, { -3.0, 0 } };
    for (const auto& [size, index] : table)
    {
        std::vector<int> before;
        // Counts are noted before each step, because earlier rows of the table have already added
        // resets.
        for (auto* s : c.spies)
            before.push_back (s->resets);
        const size_t previous = model.GetActiveIndex();

        model.SetSlimmableSize (size);
        EXPECT_EQ (model.GetActiveIndex(), index) << size;
        for (size_t i = 0; i < c.spies.size(); ++i)
        {
            // Only a real change of child causes a reset. The first row asks for 0.1 while child 0
            // is active, so nothing is added; moving from 0.24 to 0.25 adds one reset to child 1
            // alone.
            const int expected = before[i] + (i == index && index != previous ? 1 : 0);
            EXPECT_EQ (c.spies[i]->resets, expected) << "size " << size << " child " << i;
        }
        // The newly chosen child must be prepared with the rate and block size of the last Reset,
        // not with the rate the container was built with.
        EXPECT_EQ (c.spies[index]->lastResetRate, 44100.0);
        EXPECT_EQ (c.spies[index]->lastResetSize, 64);
    }

    // process, prewarm and the prewarm count go to the active child.
    model.SetSlimmableSize (0.3);
    // Changed after the child became active, so the container must ask it on each call and not
    // rely on a stored count.
    c.spies[1]->prewarmSamples = 123;
    EXPECT_EQ (model.GetPrewarmSamples(), 123);
    EXPECT_EQ (runBlocks (model, { 1.0f, -2.0f }, 2), (std::vector<float> { 2.0f, -4.0f }));
    // Read after the size change, so that only the explicit prewarm below is measured.
    const int prewarms = c.spies[1]->prewarmCalls;
    model.prewarm();
    EXPECT_EQ (c.spies[1]->prewarmCalls, prewarms + 1);
}

TEST (SlimmableContainer, PrewarmFlagReachesEveryChild)
{
    SpyContainer c ({ 0.5, 1.0 });
    for (auto* s : c.spies)
        s->SetPrewarmOnReset (false);
    c.model->SetPrewarmOnReset (false);

    c.model->ResetAndPrewarm (48000.0, 32);
    // Exactly one prewarm, and only for the active child: the reset inside ResetAndPrewarm must
    // not add a second.
    EXPECT_EQ (c.spies[1]->prewarmCalls, 1);
    EXPECT_EQ (c.spies[0]->prewarmCalls, 0);
    // The flags were cleared beforehand, so this also shows that ResetAndPrewarm leaves none of
    // them switched on.
    for (auto* s : c.spies)
        EXPECT_FALSE (s->GetPrewarmOnReset());
    EXPECT_FALSE (c.model->GetPrewarmOnReset());
}

TEST (SlimmableContainer, RunsTheChosenDocumentChild)
{
    auto model = nam::get_dsp (containerDocument ({ { 0.5, linearDocument ({ 0.5f }) }, { 1.0, linearDocument ({ 0.0f, 2.0f }) } }));
    model->ResetAndPrewarm (48000.0, 16);
    const std::vector<float> x { 1.0f, 2.0f, 3.0f, 4.0f };
    // The chosen child delays by one sample and doubles. Blocks of 3 split the four samples, so
    // the last output, 2 * 3 = 6, depends on a sample kept from the block before.
    EXPECT_EQ (runBlocks (*model, x, 3), (std::vector<float> { 0.0f, 2.0f, 4.0f, 6.0f }));
    dynamic_cast<nam::SlimmableModel&> (*model).SetSlimmableSize (0.0);
    // Size 0 selects the first child, which only halves its input, so no trace of the delayed
    // signal may remain.
    EXPECT_EQ (runBlocks (*model, x, 3), (std::vector<float> { 0.5f, 1.0f, 1.5f, 2.0f }));
}

TEST (SlimmableContainer, SwitchingWhileProcessingIsClean)
{
    // Run under ThreadSanitizer: the audio thread processes without pause while a control thread
    // moves down through the sizes (never back to a child that may still be running).
    auto model = nam::get_dsp (containerDocument ({ { 0.25, linearDocument ({ 0.5f, 0.25f }) },
                                                    { 0.5, linearDocument ({ 1.0f, 0.5f, 0.25f }) },
                                                    { 1.0, linearDocument (testing_support::randomWeights (200, 4)) } }));
    // Must come before the audio thread starts, since preparing a model while it is processing is
    // not what this test exercises.
    model->ResetAndPrewarm (48000.0, 64);
    auto& slimmable = dynamic_cast<nam::SlimmableModel&> (*model);

    testing_support::BackgroundAudio audio (*model);
    // Waits until blocks are flowing, or the first change of size could happen before any audio
    // runs and nothing would overlap.
    audio.waitForBlocks (20);
    slimmable.SetSlimmableSize (0.4);
    slimmable.SetSlimmableSize (0.3); // already active: nothing happens
    // Reads the breakpoints from the control thread while audio is running, so that access is
    // exercised as well.
    EXPECT_EQ (slimmable.GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.25, 0.5 }));
    // Lets audio run between the two changes, so the second child is processing by the time it is
    // replaced in turn.
    audio.waitForBlocks (20);
    slimmable.SetSlimmableSize (0.0);
    audio.waitForBlocks (20);

    EXPECT_TRUE (audio.stop());
    EXPECT_EQ (dynamic_cast<nam::container::ContainerModel&> (*model).GetActiveIndex(), 0u);
}

TEST (SlimmableContainer, ProcessDoesNotAllocate)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    auto model = nam::get_dsp (containerDocument ({ { 0.5, linearDocument ({ 0.5f }) }, { 1.0, linearDocument ({ 1.0f, 0.5f }) } }));
    model->ResetAndPrewarm (48000.0, 128);
    // The buffers exist before the counter does, so only what process itself allocates is counted.
    std::vector<float> x (128, 0.25f), y (128);
    float* in[] = { x.data() };
    float* out[] = { y.data() };
    testing_support::AllocationCounter counter;
    model->process (in, out, 128);
    EXPECT_EQ (counter.allocations(), 0u);
}

//==============================================================================
TEST (Sequential, BuildErrors)
{
    const json mono = linearDocument ({ 1.0f });
    json incomplete = mono;
    // A child lacking just one required member, which must be refused as incomplete and not loaded
    // with no weights.
    incomplete.erase ("weights");
    struct Case
    {
        const char* name;
        json document;
        std::string message;
    };
    // The order of checks is part of the contract: a document with both top-level weights and a
    // bad config reports the weights. In the last case a single child disagrees with the rate
    // declared by the document itself, which takes precedence as the expected one.
    const std::vector<Case> cases {
        { "top-level weights", testing_support::modelDocument ("Sequential", { { "models", { mono } } }, { 0.5f }),
          "Sequential: top-level weights must be empty; weights belong to the child models" },
        { "top-level weights before a bad config", testing_support::modelDocument ("Sequential", json::array(), { 0.5f }),
          "Sequential: top-level weights must be empty; weights belong to the child models" },
        { "no models", testing_support::modelDocument ("Sequential", json::object(), {}),
          "Sequential: config must contain a 'models' array" },
        { "config not an object", testing_support::modelDocument ("Sequential", json::array(), {}),
          "Sequential: config must contain a 'models' array" },
        { "empty models", chainDocument ({}), "Sequential: 'models' must be a non-empty array" },
        { "models not an array", testing_support::modelDocument ("Sequential", { { "models", mono } }, {}),
          "Sequential: 'models' must be a non-empty array" },
        { "incomplete child", chainDocument ({ mono, incomplete }),
          "Sequential: each child must be a complete model document with version, architecture, config, and weights" },
        { "child not an object", chainDocument ({ mono, json (3) }),
          "Sequential: each child must be a complete model document with version, architecture, config, and weights" },
        { "channel mismatch", chainDocument ({ linearDocument ({ 1.0f }, 48000.0, 1, 2), mono }),
          "SequentialModel: channel mismatch between submodels 0 and 1 (2 output channels versus 1 input channels)" },
        { "rate mismatch", chainDocument ({ linearDocument ({ 1.0f }, 48000.0), linearDocument ({ 1.0f }, 44100.0) }),
          "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)" },
        { "rate mismatch with the document", chainDocument ({ linearDocument ({ 1.0f }, 44100.0) }, 48000.0),
          "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (errorOf (c.document), c.message) << c.name;

    // Goes round the JSON loader, so the constructor has to refuse an empty list on its own.
    EXPECT_THROW (nam::sequential::SequentialModel ({}, 48000.0), std::runtime_error);
    // Filled with push_back because unique_ptr cannot be copied out of an initializer list.
    std::vector<std::unique_ptr<nam::DSP>> withNull;
    withNull.push_back (nullptr);
    try
    {
        nam::sequential::SequentialModel chain (std::move (withNull), 48000.0);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "SequentialModel: null model provided");
    }
}

TEST (Sequential, RatesAndChannels)
{
    // Children without a declared rate adopt the first declared one; the chain's channels are the
    // first child's inputs and the last child's outputs.
    auto chain = nam::get_dsp (chainDocument ({ linearDocument ({ 1.0f }, -1.0), linearDocument ({ 1.0f }, 44100.0, 1, 2),
                                                linearDocument ({ 1.0f }, -1.0, 2, 2) }));
    // The first child declares no rate, so the value comes from the second.
    EXPECT_EQ (chain->GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ (chain->GetNumInputChannels(), 1);
    EXPECT_EQ (chain->GetNumOutputChannels(), 2);
}

TEST (Sequential, ChainOfTwoLinearModelsConvolvesTheirResponses)
{
    const auto h1 = testing_support::randomWeights (37, 1, 0.5f);
    const auto h2 = testing_support::randomWeights (300, 2, 0.1f);
    auto chain = nam::get_dsp (chainDocument ({ linearDocument (h1), linearDocument (h2) }));
    EXPECT_EQ (chain->GetExpectedSampleRate(), 48000.0);
    chain->ResetAndPrewarm (48000.0, 100);

    // Two responses of 37 and 300 taps in series act as one of 37 + 300 - 1 = 336 taps. It is
    // worked out in double so that rounding in the reference hardly counts.
    std::vector<double> h (h1.size() + h2.size() - 1, 0.0);
    for (size_t i = 0; i < h1.size(); ++i)
        for (size_t j = 0; j < h2.size(); ++j)
            h[i + j] += (double) h1[i] * (double) h2[j];

    const auto x = testing_support::randomWeights (2000, 3);
    std::mt19937 rng (9);
    std::vector<float> in = x, out (x.size());
    for (size_t done = 0; done < x.size();)
    {
        // Lengths are drawn from 0 to 100, the size given to ResetAndPrewarm. A draw of 0 makes no
        // progress and simply checks that an empty block leaves the state alone. The fixed seed
        // keeps the sequence repeatable.
        const int n = (int) std::min<size_t> ((size_t) std::uniform_int_distribution<int> (0, 100) (rng), x.size() - done);
        float* ip[] = { in.data() + done };
        float* op[] = { out.data() + done };
        chain->process (ip, op, n);
        done += (size_t) n;
    }
    for (size_t t = 0; t < x.size(); ++t)
    {
        double expected = 0.0;
        // Stopping at k = t treats everything before the first sample as silence, which matches a
        // chain that has just been reset and prewarmed.
        for (size_t k = 0; k < h.size() && k <= t; ++k)
            expected += h[k] * (double) x[t - k];
        ASSERT_NEAR (out[t], expected, 1e-4) << t;
    }
}

TEST (Sequential, BlocksBeyondTheResetSizeAreRefused)
{
    auto chain = nam::get_dsp (chainDocument ({ linearDocument ({ 1.0f }), linearDocument ({ 1.0f }) }));
    std::vector<float> x (64), y (64);
    float* in[] = { x.data() };
    float* out[] = { y.data() };
    try
    {
        // Before any Reset the permitted block size is zero, so even one frame is refused.
        chain->process (in, out, 1); // never reset
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
    }
    chain->Reset (48000.0, 32);
    EXPECT_NO_THROW (chain->process (in, out, 32));
    EXPECT_NO_THROW (chain->process (in, out, 0));
    // The limit is inclusive: 32 frames pass after a Reset to 32, and 33 do not.
    EXPECT_THROW (chain->process (in, out, 33), std::runtime_error);
    try
    {
        // A negative count has its own message, so it is not mistaken for a block that is too
        // long.
        chain->process (in, out, -1);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "SequentialModel: num_frames cannot be negative");
    }
}

TEST (Sequential, PrewarmRunsOnceOverTheWholeChain)
{
    // Kept as raw pointers for the checks below. Ownership passes to the vector and then to the
    // chain, so they are valid only while the chain lives.
    auto* first = new SpyModel (2.0f, 48000.0, 100);
    auto* second = new SpyModel (3.0f, -1.0, 50);
    std::vector<std::unique_ptr<nam::DSP>> children;
    children.emplace_back (first);
    children.emplace_back (second);
    first->SetPrewarmOnReset (false);
    second->SetPrewarmOnReset (false);
    nam::sequential::SequentialModel chain (std::move (children), -1.0);
    // The chain and its second child declare no rate, so the first child's 48000 is adopted.
    EXPECT_EQ (chain.GetExpectedSampleRate(), 48000.0);
    // The children's counts add up, 100 + 50, as the second needs its own settling time on top of
    // the first's.
    EXPECT_EQ (chain.GetPrewarmSamples(), 150);

    chain.SetPrewarmOnReset (false);
    chain.ResetAndPrewarm (48000.0, 64);
    // The children's flags were cleared before the chain was built and must still be off after its
    // prewarm.
    EXPECT_FALSE (first->GetPrewarmOnReset());
    EXPECT_FALSE (second->GetPrewarmOnReset());
    EXPECT_FALSE (chain.GetPrewarmOnReset());
    // The children did not prewarm on their own; the chain ran exactly 150 frames (two 64-frame
    // blocks and one of 22) through both.
    EXPECT_EQ (first->prewarmCalls + second->prewarmCalls, 0);
    EXPECT_EQ (first->processedFrames, 150);
    EXPECT_EQ (second->processedFrames, 150);
    EXPECT_EQ (first->lastResetSize, 64);

    // A plain Reset leaves the children's own flags alone, and the chain prewarms only if asked.
    chain.Reset (48000.0, 16);
    // The chain's own flag is off, so this Reset runs no extra frames and the count stays at 150.
    EXPECT_EQ (first->processedFrames, 150);
}

TEST (Sequential, PrewarmCountSaturates)
{
    // Two billion twice makes four billion, beyond INT_MAX at 2147483647, so the sum must stop at
    // that limit instead of wrapping. The chain is never prewarmed here, so those frames are not
    // actually run.
    std::vector<std::unique_ptr<nam::DSP>> children;
    children.push_back (std::make_unique<SpyModel> (1.0f, 48000.0, 2000000000L));
    children.push_back (std::make_unique<SpyModel> (1.0f, 48000.0, 2000000000L));
    nam::sequential::SequentialModel chain (std::move (children), 48000.0);
    EXPECT_EQ (chain.GetPrewarmSamples(), INT_MAX);
}

TEST (Sequential, ProcessDoesNotAllocate)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    // The middle child goes from one channel to two, so the buffers between children have
    // different channel counts.
    auto chain = nam::get_dsp (chainDocument ({ linearDocument ({ 1.0f, 0.5f }), linearDocument ({ 0.5f, 0.25f }, 48000.0, 1, 2),
                                                linearDocument ({ 1.0f }, 48000.0, 2, 2) }));
    chain->ResetAndPrewarm (48000.0, 128);
    std::vector<float> x (128, 0.25f), y0 (128), y1 (128);
    float* in[] = { x.data() };
    float* out[] = { y0.data(), y1.data() };
    testing_support::AllocationCounter counter;
    chain->process (in, out, 128);
    // A short block after a full one must also reuse the existing buffers and not resize them.
    chain->process (in, out, 7);
    EXPECT_EQ (counter.allocations(), 0u);
}
