/*
 * Wraps several models, ordered by a size limit, as one model that runs a single child at a time.
 * The JSON goes through create_config to ContainerConfig::create, which builds each child, and the
 * ContainerModel constructor then checks the set. SetSlimmableSize picks the child, and processing
 * and prewarming go to whichever is active. The setters share a mutex with the switch, while
 * process takes no lock here and depends on the atomic index.
 */
#include "container.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "get_dsp.h"

namespace nam
{
namespace container
{
namespace
{
// Nothing here refers to this object; constructing it at static initialisation hands the type name
// and create_config to the helper.
const ConfigParserHelper _register_SlimmableContainer ("SlimmableContainer", create_config);

std::string formatRate (double rate)
{
    // A stream prints 48000 as "48000", where std::to_string would give "48000.000000".
    std::ostringstream s;
    s << rate;
    return s.str();
}

// The container answers for its children's channel counts: the caller sizes its channel pointer
// arrays by the container's counts, so every child must use exactly those.
const DSP& firstChild (const std::vector<Submodel>& submodels)
{
    // Called from the base-class initialiser, before the constructor body runs, so the empty and
    // null checks must be here, ahead of the first dereference.
    if (submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");
    for (const auto& s : submodels)
        if (s.model == nullptr)
            throw std::runtime_error ("ContainerModel: null submodel provided");
    return *submodels.front().model;
}
} // namespace

ContainerModel::ContainerModel (std::vector<Submodel> children, double expectedSampleRate)
    : DSP (firstChild (children).GetNumInputChannels(), firstChild (children).GetNumOutputChannels(),
           expectedSampleRate),
      submodels (std::move (children))
{
    // The negated comparison refuses equal limits and NaN as well as falling ones.
    for (size_t i = 1; i < submodels.size(); ++i)
        if (! (submodels[i].max_value > submodels[i - 1].max_value))
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");

    if (! (submodels.back().max_value >= 1.0))
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");

    // A rate of -1.0 counts as unspecified, on the container or on a child, and is not compared.
    if (expected_sample_rate != -1.0)
    {
        for (const auto& s : submodels)
        {
            const double childRate = s.model->GetExpectedSampleRate();
            if (childRate != -1.0 && childRate != expected_sample_rate)
                throw std::runtime_error ("ContainerModel: submodel sample rate mismatch (expected "
                                          + formatRate (expected_sample_rate) + ", got " + formatRate (childRate) + ")");
        }
    }

    for (size_t i = 0; i < submodels.size(); ++i)
    {
        const DSP& child = *submodels[i].model;
        if (child.GetNumInputChannels() != num_input_channels || child.GetNumOutputChannels() != num_output_channels)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i) + " has "
                                      + std::to_string (child.GetNumInputChannels()) + " input and "
                                      + std::to_string (child.GetNumOutputChannels())
                                      + " output channels, but the first has " + std::to_string (num_input_channels)
                                      + " and " + std::to_string (num_output_channels));
    }

    // Starts on the last child, the one with the highest limit.
    active_index.store (submodels.size() - 1, std::memory_order_release);
}

ContainerModel::~ContainerModel()
{
    // Destroys the children from last to first; the vector's own destructor promises no order.
    while (! submodels.empty())
        submodels.pop_back();
}

void ContainerModel::prewarm() { active().prewarm(); }

void ContainerModel::process (float** input, float** output, int num_frames)
{
    // The child is looked up once per call, so a whole block runs through the same one even if the
    // size changes meanwhile.
    active().process (input, output, num_frames);
}

long ContainerModel::GetPrewarmSamples() { return active().GetPrewarmSamples(); }

void ContainerModel::Reset (double sample_rate, int maxBufferSize)
{
    const std::lock_guard<std::mutex> lock (model_mutex);
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    // The qualified call matters: the override would lock model_mutex again, and a std::mutex
    // cannot be locked twice by one thread. Only the active child is reset; the others get the
    // stored rate and buffer size when they are chosen.
    DSP::SetMaxBufferSize (maxBufferSize);
    active().Reset (sample_rate, maxBufferSize);
}

void ContainerModel::SetPrewarmOnReset (bool value)
{
    const std::lock_guard<std::mutex> lock (model_mutex);
    DSP::SetPrewarmOnReset (value);
    // Goes to every child, as a later switch resets its target and that reset should find the
    // setting in place.
    for (auto& s : submodels)
        s.model->SetPrewarmOnReset (value);
}

void ContainerModel::SetMaxBufferSize (int size)
{
    // Passed on so that a caller sizing the container directly also sizes the child that runs.
    const std::lock_guard<std::mutex> lock (model_mutex);
    DSP::SetMaxBufferSize (size);
    active().SetMaxBufferSize (size);
}

void ContainerModel::SetSlimmableSize (double size)
{
    size_t target = submodels.size() - 1;
    for (size_t i = 0; i < submodels.size(); ++i)
    {
        // The limit is exclusive. With limits 0.5 and 1.0, size 0.3 picks the first child and 0.5
        // the second; a size beyond all limits, or NaN, keeps the last.
        if (submodels[i].max_value > size)
        {
            target = i;
            break;
        }
    }

    if (target == GetActiveIndex())
        return;

    const std::lock_guard<std::mutex> lock (model_mutex);
    // Checked again under the lock, as another thread may have made the same switch since the
    // first test.
    if (target == GetActiveIndex())
        return;

    const double rate = has_external_sample_rate ? external_sample_rate : expected_sample_rate;
    // The reset must come before the store: publishing the index first would let process run a
    // child not yet set up for this rate and buffer size.
    submodels[target].model->Reset (rate, max_buffer_size);
    active_index.store (target, std::memory_order_release);
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> result;
    // The last limit is left out because no child follows it. Limits 0.3, 0.6 and 1.0 give 0.3 and
    // 0.6, the sizes at which the next child takes over.
    for (size_t i = 0; i + 1 < submodels.size(); ++i)
        result.push_back (submodels[i].max_value);
    return result;
}

//==============================================================================
std::unique_ptr<DSP> ContainerConfig::create (std::vector<float>, double sample_rate)
{
    // A config that is no object or lacks the key becomes a null value, so all such cases end in
    // the one error below.
    const json submodelsJson = config.is_object() && config.contains ("submodels") ? config["submodels"] : json();
    if (! submodelsJson.is_array() || submodelsJson.empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<Submodel> submodels;
    for (const auto& element : submodelsJson)
    {
        // Children keep the order of the array, which is not sorted here; the constructor refuses
        // a wrong order. The float vector argument is ignored, as each child is built from its own
        // "model" element.
        Submodel s;
        s.max_value = element.at ("max_value").get<double>();
        s.model = get_dsp (element.at ("model"));
        submodels.push_back (std::move (s));
    }
    return std::make_unique<ContainerModel> (std::move (submodels), sample_rate);
}

std::unique_ptr<ModelConfig> create_config (const json& config, double)
{
    return std::make_unique<ContainerConfig> (config);
}
} // namespace container
} // namespace nam
