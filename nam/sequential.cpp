/*
 * Runs a list of child models as one DSP, handing each child's output channels to the next child
 * through intermediate buffers. A JSON config becomes a SequentialConfig, whose create builds the
 * children and moves them into a SequentialModel; the constructor rejects null children, clashing
 * sample rates and channel counts that do not line up. Reset sizes the intermediate buffers and
 * resets the children, and has to come before process, which relies on those buffers and on the
 * pointer tables into them.
 */
#include "sequential.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "get_dsp.h"

namespace nam
{
namespace sequential
{
namespace
{
const ConfigParserHelper _register_Sequential ("Sequential", create_config);

// Default stream formatting keeps error texts short: 48000.0 prints as "48000", where
// std::to_string would give "48000.000000".
std::string formatRate (double rate)
{
    std::ostringstream s;
    s << rate;
    return s.str();
}

void validate_models_present (const std::vector<std::unique_ptr<DSP>>& models)
{
    if (models.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");
    for (const auto& m : models)
        if (m == nullptr)
            throw std::runtime_error ("SequentialModel: null model provided");
}

// Pairs flags with models by index, so saved_flags needs one entry per model, in the same order.
void restore_child_prewarm_states (std::vector<std::unique_ptr<DSP>>& models, const std::vector<bool>& saved_flags)
{
    for (size_t i = 0; i < models.size(); ++i)
        models[i]->SetPrewarmOnReset (saved_flags[i]);
}

// Checks the list before front(), which is undefined on an empty vector; this runs in the base
// initialiser, ahead of the constructor body.
int inputsOf (const std::vector<std::unique_ptr<DSP>>& models)
{
    validate_models_present (models);
    return models.front()->GetNumInputChannels();
}

int outputsOf (const std::vector<std::unique_ptr<DSP>>& models)
{
    validate_models_present (models);
    return models.back()->GetNumOutputChannels();
}

// A rate of -1.0 means unspecified. The first known rate becomes the reference and later ones must
// equal it exactly: with rate -1 and children at -1, 48000 and 44100, the third child throws. If
// none is known, the result stays -1.
double resolveRate (const std::vector<std::unique_ptr<DSP>>& models, double rate)
{
    validate_models_present (models);
    for (const auto& m : models)
    {
        const double childRate = m->GetExpectedSampleRate();
        if (childRate == -1.0)
            continue;
        if (rate == -1.0)
            rate = childRate;
        else if (childRate != rate)
            throw std::runtime_error ("SequentialModel: submodel sample rate mismatch (expected " + formatRate (rate)
                                      + ", got " + formatRate (childRate) + ")");
    }
    return rate;
}
} // namespace

// The base class is initialised before the models member, so the helpers read children while it
// still owns the models; the move comes after.
SequentialModel::SequentialModel (std::vector<std::unique_ptr<DSP>> children, double expectedSampleRate)
    : DSP (inputsOf (children), outputsOf (children), resolveRate (children, expectedSampleRate)),
      models (std::move (children))
{
    for (size_t i = 1; i < models.size(); ++i)
    {
        const int outputs = models[i - 1]->GetNumOutputChannels();
        const int inputs = models[i]->GetNumInputChannels();
        if (outputs != inputs)
            throw std::runtime_error ("SequentialModel: channel mismatch between submodels " + std::to_string (i - 1)
                                      + " and " + std::to_string (i) + " (" + std::to_string (outputs)
                                      + " output channels versus " + std::to_string (inputs) + " input channels)");
    }
}

// Destroys the children from last to first, an order the vector's own destructor does not promise.
SequentialModel::~SequentialModel()
{
    while (! models.empty())
        models.pop_back();
}

// A chain of n children has n - 1 links, each with one buffer per output channel of the child
// before it. The constructor refuses an empty list, so the subtraction cannot wrap.
void SequentialModel::SetMaxBufferSize (int size)
{
    DSP::SetMaxBufferSize (size);
    const size_t frames = (size_t) std::max (size, 0);
    const size_t links = models.size() - 1;
    stage_buffers.resize (links);
    stage_pointers.resize (links);
    for (size_t i = 0; i < links; ++i)
    {
        auto& channels = stage_buffers[i];
        channels.resize ((size_t) models[i]->GetNumOutputChannels());
        stage_pointers[i].clear();
        for (auto& c : channels)
        {
            // Resizing may move the samples, so the pointer is taken afterwards and the table is
            // rebuilt on each call.
            c.resize (frames, 0.0f);
            stage_pointers[i].push_back (c.data());
        }
    }
}

void SequentialModel::Reset (double sample_rate, int maxBufferSize)
{
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    SetMaxBufferSize (maxBufferSize);

    std::vector<bool> saved;
    for (auto& m : models)
    {
        saved.push_back (m->GetPrewarmOnReset());
        m->SetPrewarmOnReset (false);
    }

    // The children's flags are put back on both paths, so a child whose Reset throws does not
    // leave the others with prewarming switched off.
    try
    {
        for (auto& m : models)
            m->Reset (sample_rate, maxBufferSize);
    }
    catch (...)
    {
        restore_child_prewarm_states (models, saved);
        throw;
    }
    restore_child_prewarm_states (models, saved);

    // Prewarming the chain as a whole lets each child settle on what the children before it make
    // of silence, rather than on silence.
    if (prewarm_on_reset)
        prewarm();
}

void SequentialModel::SetPrewarmOnReset (bool value)
{
    DSP::SetPrewarmOnReset (value);
    for (auto& m : models)
        m->SetPrewarmOnReset (value);
}

void SequentialModel::process (float** input, float** output, int num_frames)
{
    if (num_frames < 0)
        throw std::runtime_error ("SequentialModel: num_frames cannot be negative");
    // The intermediate buffers hold only the frames sized for in SetMaxBufferSize; a longer block
    // would run past their ends.
    if (num_frames > max_buffer_size)
        throw std::runtime_error ("SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");

    const size_t last = models.size() - 1;
    for (size_t i = 0; i <= last; ++i)
    {
        // With three children, child 0 goes from input to link 0, child 1 from link 0 to link 1,
        // and child 2 from link 1 to output. A lone child works directly on the caller's buffers.
        float** in = i == 0 ? input : stage_pointers[i - 1].data();
        float** out = i == last ? output : stage_pointers[i].data();
        models[i]->process (in, out, num_frames);
    }
}

long SequentialModel::GetPrewarmSamples()
{
    long total = 0;
    for (auto& m : models)
    {
        const long n = m->GetPrewarmSamples();
        // Tests by subtraction so that the sum is never formed past INT_MAX, which matters where
        // long has 32 bits: a total of 2147483000 plus 1000 returns INT_MAX.
        if (n > 0 && total > (long) INT_MAX - n)
            return INT_MAX;
        total += n;
    }
    return total;
}

//==============================================================================
std::unique_ptr<DSP> SequentialConfig::create (std::vector<float> weights, double sample_rate)
{
    if (! weights.empty())
        throw std::runtime_error ("Sequential: top-level weights must be empty; weights belong to the child models");
    if (! config.is_object() || ! config.contains ("models"))
        throw std::runtime_error ("Sequential: config must contain a 'models' array");

    const json& list = config["models"];
    if (! list.is_array() || list.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");

    std::vector<std::unique_ptr<DSP>> models;
    for (const auto& element : list)
    {
        // Checked before get_dsp, so an incomplete child is reported with this message.
        if (! element.is_object() || ! element.contains ("version") || ! element.contains ("architecture")
            || ! element.contains ("config") || ! element.contains ("weights"))
            throw std::runtime_error (
                "Sequential: each child must be a complete model document with version, architecture, config, and weights");
        models.push_back (get_dsp (element));
    }
    return std::make_unique<SequentialModel> (std::move (models), sample_rate);
}

// Leaves the rate unused, since create receives one of its own; the config is copied, so the
// result does not depend on the caller's JSON staying alive.
std::unique_ptr<ModelConfig> create_config (const json& config, double)
{
    return std::make_unique<SequentialConfig> (config);
}
} // namespace sequential
} // namespace nam
