/*
 * Runs a WaveNet at a choice of channel widths, all cut from one full weight list. A size from 0
 * to 1 is turned into one channel count per layer array, the leading rows and columns of the
 * weights are copied out, and a complete inner WaveNet is built from them. Control methods do this
 * under control_mutex and hand the result over through the atomic pending pointer; process takes
 * it without a lock and runs it through active. The raw pointers own nothing: live and published
 * keep the models alive until the audio thread has moved on.
 */
#include "slimmable.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "../get_dsp.h"
#include "model.h"

namespace nam
{
namespace slimmable_wavenet
{
namespace
{
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Called while the base class is initialised, before the parameter list is moved into its member.
// An empty list gives 1 so that the base can be built; the constructor body then throws.
int lastHeadSize (const std::vector<LayerArrayParams>& params) { return params.empty() ? 1 : params.back().head_size; }

// Integers of the allowed lists; values no int can hold are refused before they are converted.
int toChannelCount (const nlohmann::json& value)
{
    if (! value.is_number())
        throw nlohmann::json::type_error::create (302, std::string ("type must be number, but is ") + value.type_name(),
                                                  &value);
    // Read as a double, so a fractional entry is accepted and truncated: 3.7 becomes 3.
    const double d = value.get<double>();
    // The bounds lie one outside the int range because the cast truncates toward zero, so
    // 2147483647.5 still fits. Written as a negation, the test also refuses NaN.
    if (! (d > -2147483649.0 && d < 2147483648.0))
        throw std::runtime_error ("SlimmableWavenet: allowed_channels entry is out of range");
    return (int) d;
}

// Returns the widths one array may take. An empty result means the array is not slimmable and
// stays at its full channel count.
std::vector<int> allowedChannels (const nlohmann::json& layer, int channels)
{
    if (! layer.is_object() || ! layer.contains ("slimmable") || ! layer.at ("slimmable").is_object())
        return {};

    const auto& slimmable = layer.at ("slimmable");
    const std::string method = slimmable.value ("method", std::string());
    if (method != "slice_channels_uniform")
        throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");

    std::vector<int> result;
    if (slimmable.contains ("kwargs") && slimmable.at ("kwargs").is_object()
        && slimmable.at ("kwargs").contains ("allowed_channels"))
    {
        const auto& allowed = slimmable.at ("kwargs").at ("allowed_channels");
        // A list contributes its entries in order, and a single number counts as a list of one.
        if (allowed.is_array() || allowed.is_object())
        {
            for (const auto& entry : allowed)
                result.push_back (toChannelCount (entry));
        }
        else if (! allowed.is_null())
        {
            result.push_back (toChannelCount (allowed));
        }
        // An explicit null or an empty list ends here with no widths, unlike a missing key, which
        // falls through to the default below.
        return result;
    }

    // Without a list, every width is allowed: 4 channels give 1, 2, 3, 4, which is ascending and
    // ends at the full count, as the constructor demands.
    for (int c = 1; c <= channels; ++c)
        result.push_back (c);
    return result;
}

// Walks a full weight list block by block and keeps the leading rows and columns of each.
class Slicer
{
public:
    // Keeps references to both vectors, so they must outlive the slicer.
    Slicer (const std::vector<float>& full, std::vector<float>& sliced) : full (full), out (sliced) {}

    /** A block of rows x columns x taps (output row outermost, tap innermost), then one bias per
        row when it has one. */
    void block (long rows, long columns, long taps, bool bias, long keepRows, long keepColumns)
    {
        // Keeping 1 row and 2 columns of a 2 x 3 block with one tap reads six values and copies
        // the first two.
        for (long r = 0; r < rows; ++r)
            for (long c = 0; c < columns; ++c)
                for (long k = 0; k < taps; ++k)
                {
                    const float v = next();
                    // A dropped value has still been read. Skipping the read instead would shift
                    // every later block.
                    if (r < keepRows && c < keepColumns)
                        out.push_back (v);
                }
        if (bias)
            for (long r = 0; r < rows; ++r)
            {
                const float v = next();
                if (r < keepRows)
                    out.push_back (v);
            }
    }

    // Values read so far, kept or not; the caller compares it with the list length once the last
    // block is done.
    size_t position() const { return at; }

private:
    float next()
    {
        if (at >= full.size())
            throw std::runtime_error ("SlimmableWavenet: the weight list is shorter than the model needs");
        return full[at++];
    }

    const std::vector<float>& full;
    std::vector<float>& out;
    size_t at = 0;
};

// Called on the slimming path only. At full width the weights are copied whole, so their layout
// does not matter there.
void checkSliceable (const LayerArrayParams& p)
{
    if (p.head_kernel_size != 1)
        throw std::runtime_error (
            "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
    if (p.groups_input != 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin != 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
    // An inactive 1x1 has no block in the weight list, so its group count is ignored.
    if (p.layer1x1.active && p.layer1x1.groups != 1)
        throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1.active && p.head1x1.groups != 1)
        throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
    // The slicing reads every modulation block as one dense group; grouped ones are laid out
    // differently.
    for (const auto* film : { &p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                              &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                              &p.head1x1_post_film })
        if (film->active && film->groups != 1)
            throw std::runtime_error ("SlimmableWavenet: FiLM groups > 1 not supported");
}
} // namespace

//==============================================================================
SlimmableWavenet::SlimmableWavenet (std::vector<LayerArrayParams> layerArrayParams,
                                    std::vector<std::vector<int>> perArrayAllowedChannels, int inChannels,
                                    float headScale, bool withHead, nlohmann::json conditionConfig,
                                    std::vector<float> fullWeights, double expectedSampleRate)
    : DSP (inChannels, lastHeadSize (layerArrayParams), expectedSampleRate),
      layer_array_params (std::move (layerArrayParams)),
      per_array_allowed_channels (std::move (perArrayAllowedChannels)),
      in_channels (inChannels),
      head_scale (headScale),
      condition_config (std::move (conditionConfig)),
      weights (std::move (fullWeights))
{
    if (per_array_allowed_channels.size() != layer_array_params.size())
        throw std::runtime_error ("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");

    bool any = false;
    for (size_t a = 0; a < layer_array_params.size(); ++a)
    {
        // Lists and arrays are paired by index; an empty list leaves its array at full width.
        const auto& list = per_array_allowed_channels[a];
        if (list.empty())
            continue;
        any = true;
        // Strictly ascending, so duplicates such as 2, 2 are refused as well.
        for (size_t i = 1; i < list.size(); ++i)
            if (! (list[i] > list[i - 1]))
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");
        // Size 1.0 selects the last entry, so this is what makes the full model reachable.
        if (list.back() != layer_array_params[a].channels)
            throw std::runtime_error (
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
        // The list is known to be ascending here, so checking the first entry covers the rest.
        if (list.front() < 1)
            throw std::runtime_error ("SlimmableWavenet: allowed_channels entries must be at least 1");
    }
    if (! any)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");

    // Inner models are built without a post-stack head, and the slicer reads no weights for one.
    if (withHead)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");

    std::vector<int> full;
    for (const auto& p : layer_array_params)
        full.push_back (p.channels);
    // Building at full width here sets live, which the staging, reset and prewarm code
    // dereferences without a null check. It also makes a weight list that does not fit fail at
    // construction.
    _rebuild_model (full);
}

SlimmableWavenet::~SlimmableWavenet() { pending.store (nullptr); }

// Splits the range 0 to 1 into equal steps, one per list entry. With 2, 4, 8 a size of 0.5 gives
// floor(1.5) = 1, hence 4 channels.
std::vector<int> SlimmableWavenet::ChannelsForSize (double size) const
{
    std::vector<int> channels;
    for (size_t a = 0; a < layer_array_params.size(); ++a)
    {
        const auto& list = per_array_allowed_channels[a];
        if (list.empty())
        {
            channels.push_back (layer_array_params[a].channels);
            continue;
        }
        const size_t n = list.size();
        // Zero, negative sizes and NaN fail both tests below and keep the smallest width.
        size_t index = 0;
        // Clamped before converting: a huge or non-finite size must not reach the integer conversion.
        if (size >= 1.0)
            index = n - 1;
        else if (size > 0.0)
            index = std::min (n - 1, (size_t) std::floor ((double) n * size));
        channels.push_back (list[index]);
    }
    return channels;
}

// Returns the sizes at which ChannelsForSize moves to another entry, i / n for a list of n. Lists
// of two and four entries give 0.5 and 0.25, 0.5, 0.75, merged into three values.
std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> result;
    for (const auto& list : per_array_allowed_channels)
        for (size_t i = 1; i < list.size(); ++i)
            result.push_back ((double) i / (double) list.size());
    std::sort (result.begin(), result.end());
    // unique drops only neighbouring duplicates, so the sort must come first. Equal fractions such
    // as 1/2 and 2/4 yield the same double and compare equal.
    result.erase (std::unique (result.begin(), result.end()), result.end());
    return result;
}

// Builds a separate model for the given widths and leaves the running ones alone, so it may throw
// without disturbing playback.
std::unique_ptr<DSP> SlimmableWavenet::_create_wavenet_for_channels (const std::vector<int>& channels) const
{
    if (channels.size() != layer_array_params.size())
        throw std::runtime_error ("SlimmableWavenet: one channel count per layer array is needed");

    bool isFull = true;
    for (size_t a = 0; a < channels.size(); ++a)
        isFull = isFull && channels[a] == layer_array_params[a].channels;

    std::vector<LayerArrayParams> params;
    std::vector<float> sliced;
    if (isFull)
    {
        params = layer_array_params;
        sliced = weights;
    }
    else
    {
        // The slicer knows blocks only by position, so the calls below must follow the order of
        // the weight list exactly: rechannel, then each layer's blocks, then the head rechannel.
        Slicer slicer (weights, sliced);
        const size_t arrays = layer_array_params.size();
        for (size_t a = 0; a < arrays; ++a)
        {
            const auto& p = layer_array_params[a];
            checkSliceable (p);

            const long C = p.channels, B = p.bottleneck, I = p.input_size, Cc = p.condition_size;
            const long H1 = p.head1x1.out_channels, S = p.head_size;
            const long O = channels[a];
            // With a layer1x1 the bottleneck shrinks in proportion: C = 16, B = 8, O = 6 gives 3.
            // Integer division could reach 0, as with B = 4 and O = 3, hence the minimum of 1.
            // Without it nothing maps the bottleneck back to the channel count, so it takes O
            // itself.
            const long P = p.layer1x1.active ? std::max (1L, O * B / C) : O;
            // The first array reads the model input, whose width never shrinks; later ones read
            // the narrowed output of the array before.
            const long slimInput = a == 0 ? I : channels[a - 1];
            // The last array keeps its head size, so the model's output channel count is the same
            // at every width.
            const long slimHead = a + 1 < arrays ? channels[a + 1] : S;

            slicer.block (C, I, 1, false, O, slimInput); // rechannel
            for (int l = 0; l < p.num_layers(); ++l)
            {
                // Any gating mode other than NONE doubles the convolution's output rows, so B = 8
                // occupies 16 rows in the list.
                const long g = p.gating_modes[(size_t) l] == GatingMode::NONE ? 1 : 2;
                slicer.block (B * g, C, p.kernel_sizes[(size_t) l], true, P * g, O); // dilated convolution
                // The condition signal is not slimmed, so all Cc columns stay.
                slicer.block (B * g, Cc, 1, false, P * g, Cc); // mix-in
                if (p.layer1x1.active)
                    slicer.block (C, B, 1, true, O, P);
                // Only the input side narrows here; the head1x1 output keeps its H1 rows.
                if (p.head1x1.active)
                    slicer.block (H1, B, 1, true, H1, P);

                auto film = [&] (const wavenet::FiLMParams& f, long dim, long slimDim) {
                    if (f.active)
                    {
                        // A modulation block with shift has twice as many rows as one without.
                        const long m = f.shift ? 2 : 1;
                        slicer.block (m * dim, Cc, 1, true, m * slimDim, Cc);
                    }
                };
                film (p.conv_pre_film, C, O);
                film (p.conv_post_film, B * g, P * g);
                film (p.input_mixin_pre_film, Cc, Cc);
                film (p.input_mixin_post_film, B * g, P * g);
                film (p.activation_pre_film, B * g, P * g);
                film (p.activation_post_film, B, P);
                if (p.layer1x1.active)
                    film (p.layer1x1_post_film, C, O);
                if (p.head1x1.active)
                    film (p.head1x1_post_film, H1, H1);
            }
            // The head rechannel reads the head1x1 output when there is one, otherwise the
            // bottleneck.
            const long headIn = p.head1x1.active ? H1 : B;
            const long slimHeadIn = p.head1x1.active ? H1 : P;
            slicer.block (S, headIn, p.head_kernel_size, p.head_bias, slimHead, slimHeadIn);

            // Only the four widths change; kernel sizes, gating modes and the other settings carry
            // over from the full array.
            LayerArrayParams slim = p;
            slim.input_size = (int) slimInput;
            slim.head_size = (int) slimHead;
            slim.channels = (int) O;
            slim.bottleneck = (int) P;
            params.push_back (std::move (slim));
        }
        // Exactly one value must remain, the trailing head scale: a list of 101 needs position
        // 100. Adding 1 on the left avoids an unsigned wrap that size() - 1 would have on an empty
        // list.
        if (slicer.position() + 1 != weights.size())
            throw std::runtime_error ("SlimmableWavenet: the weight list does not match the model");
        sliced.push_back (weights.back()); // head_scale
    }

    std::unique_ptr<DSP> condition;
    // The model takes ownership of its condition model, so a new one is made from the JSON for
    // every build.
    if (! condition_config.is_null())
        condition = get_dsp (condition_config);

    // Until a sample rate has been set by Reset, the expected rate stands in.
    const double rate = prepared_sample_rate > 0.0 ? prepared_sample_rate : expected_sample_rate;
    auto model = std::make_unique<wavenet::WaveNet> (in_channels, params, head_scale, std::nullopt, std::move (sliced),
                                                     std::move (condition), rate);
    model->SetPrewarmOnReset (prewarm_on_reset);
    return model;
}

//==============================================================================
void SlimmableWavenet::reconcile()
{
    // When the audio thread has taken the published model, everything it ran before is retired.
    if (published != nullptr && pending.load (std::memory_order_acquire) == nullptr)
        live = std::move (published);
}

void SlimmableWavenet::_pending_store_release (std::shared_ptr<StagedSlimModel> staged)
{
    // The exchange comes before published is touched: once it returns, the audio thread can no
    // longer pick up the old pointer, so releasing that model is possible. A null result means
    // there was nothing waiting, or that it was already taken.
    StagedSlimModel* previous = pending.exchange (staged.get(), std::memory_order_acq_rel);
    if (previous == nullptr && published != nullptr)
        live = std::move (published); // taken: the model before it is no longer in use
    published = std::move (staged); // an untaken one is simply released here, off the audio thread
}

// Withdraws a waiting model. If the audio thread got there first, that model becomes live instead
// of being freed.
void SlimmableWavenet::_pending_clear_release()
{
    StagedSlimModel* previous = pending.exchange (nullptr, std::memory_order_acq_rel);
    if (previous == nullptr && published != nullptr)
        live = std::move (published);
    published.reset();
}

// Installs a model directly, writing active without the handover. This suits the constructor,
// where process cannot be running yet; later changes go through _stage_rebuild_model.
void SlimmableWavenet::_rebuild_model (const std::vector<int>& channels)
{
    if (live != nullptr && live->channels == channels)
        return;
    _pending_clear_release();
    auto staged = std::make_shared<StagedSlimModel>();
    staged->model = _create_wavenet_for_channels (channels);
    staged->channels = channels;
    if (prepared_max_buffer_size > 0)
        staged->model->Reset (prepared_sample_rate, prepared_max_buffer_size);
    live = std::move (staged);
    active = live.get();
}

// Prepares a model for the audio thread to pick up at its next block. The caller must hold
// control_mutex.
void SlimmableWavenet::_stage_rebuild_model (const std::vector<int>& channels)
{
    reconcile();
    // Asking for the width already running cancels a waiting change rather than building a
    // duplicate.
    if (live->channels == channels)
    {
        _pending_clear_release();
        // The audio thread may have taken the published model just before it was withdrawn.
        if (live->channels == channels)
            return;
    }
    // The same width is already waiting, so a repeated request costs no rebuild.
    if (published != nullptr && published->channels == channels)
        return;

    auto staged = std::make_shared<StagedSlimModel>();
    staged->model = _create_wavenet_for_channels (channels);
    staged->channels = channels;
    // Sized before it is published, since the audio thread may run it at once. SetMaxBufferSize
    // alone leaves no sample rate behind, so in that case only the buffers are set up.
    if (prepared_sample_rate > 0.0 && prepared_max_buffer_size > 0)
        staged->model->Reset (prepared_sample_rate, prepared_max_buffer_size);
    else if (prepared_max_buffer_size > 0)
        staged->model->SetMaxBufferSize (prepared_max_buffer_size);
    _pending_store_release (std::move (staged));
}

void SlimmableWavenet::SetSlimmableSize (double size)
{
    // Needs no lock, as it reads only the lists, which no method here changes after construction.
    const auto channels = ChannelsForSize (size);
    const std::lock_guard<std::mutex> lock (control_mutex);
    _stage_rebuild_model (channels);
}

// A waiting model counts as the request, so the new widths are reported even before process has
// run.
std::vector<int> SlimmableWavenet::GetRequestedChannels()
{
    const std::lock_guard<std::mutex> lock (control_mutex);
    reconcile();
    return published != nullptr ? published->channels : live->channels;
}

//==============================================================================
void SlimmableWavenet::process (float** input, float** output, int num_frames)
{
    // Takes a waiting model at most once and never blocks or frees: the replaced model is released
    // later by a control method. The acquire side makes the finished model's contents visible to
    // this thread.
    if (StagedSlimModel* taken = pending.exchange (nullptr, std::memory_order_acq_rel))
        active = taken;
    if (active != nullptr)
        active->model->process (input, output, num_frames);
}

void SlimmableWavenet::Reset (double sample_rate, int maxBufferSize)
{
    const std::lock_guard<std::mutex> lock (control_mutex);
    reconcile();
    // Remembered so that models built later are prepared the same way.
    prepared_sample_rate = sample_rate;
    prepared_max_buffer_size = maxBufferSize;
    // The qualified call bypasses this class's override, which would lock control_mutex a second
    // time and deadlock.
    DSP::SetMaxBufferSize (maxBufferSize);
    live->model->Reset (sample_rate, maxBufferSize);
    // The waiting model is prepared too, because the next process call may switch to it.
    if (published != nullptr)
        published->model->Reset (sample_rate, maxBufferSize);
}

void SlimmableWavenet::SetMaxBufferSize (int size)
{
    // Passed on: a caller that sizes this model directly must not leave the inner models unsized.
    const std::lock_guard<std::mutex> lock (control_mutex);
    reconcile();
    DSP::SetMaxBufferSize (size);
    // The sample rate is left as it was, since this call supplies only a size.
    prepared_max_buffer_size = size;
    live->model->SetMaxBufferSize (size);
    if (published != nullptr)
        published->model->SetMaxBufferSize (size);
}

void SlimmableWavenet::prewarm()
{
    const std::lock_guard<std::mutex> lock (control_mutex);
    reconcile();
    live->model->prewarm();
    // Warmed as well, so that a pending switch does not start from a cold model.
    if (published != nullptr)
        published->model->prewarm();
}

void SlimmableWavenet::SetPrewarmOnReset (bool value)
{
    DSP::SetPrewarmOnReset (value);
    const std::lock_guard<std::mutex> lock (control_mutex);
    reconcile();
    // Existing models are told directly; those built later receive prewarm_on_reset when they are
    // created.
    if (live != nullptr)
        live->model->SetPrewarmOnReset (value);
    if (published != nullptr)
        published->model->SetPrewarmOnReset (value);
}

//==============================================================================
std::unique_ptr<DSP> SlimmableWavenetConfig::create (std::vector<float> weights, double sample_rate)
{
    nlohmann::json j = config;
    // Accepts the settings either at the top level or nested under "model". The copy is taken from
    // config, so j is not overwritten by a part of itself.
    if (j.is_object() && j.contains ("model"))
        j = nlohmann::json (config.at ("model"));

    // The general reader checks the document, and the full-size WaveNet the slimmable one builds at
    // once checks how its parts fit; the reader's condition model is not kept.
    auto parsed = wavenet::parse_config_json (j, sample_rate);

    // One list per parsed array, in the order of "layers", because the constructor pairs them by
    // index.
    std::vector<std::vector<int>> lists;
    const auto& layers = j.at ("layers");
    for (size_t i = 0; i < parsed.layer_array_params.size(); ++i)
        lists.push_back (allowedChannels (layers.at (i), parsed.layer_array_params[i].channels));

    // Stays null when the key is absent or null, which later means that no condition model is
    // built.
    nlohmann::json condition;
    if (j.contains ("condition_dsp") && ! j.at ("condition_dsp").is_null())
        condition = j.at ("condition_dsp");

    // Passes the condition as JSON rather than as a model, because each inner WaveNet needs its
    // own instance.
    return std::make_unique<SlimmableWavenet> (std::move (parsed.layer_array_params), std::move (lists),
                                               parsed.in_channels, parsed.head_scale, parsed.with_head(),
                                               std::move (condition), std::move (weights), sample_rate);
}

// The sample rate argument is ignored here; create receives one when the model is built.
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double)
{
    return std::make_unique<SlimmableWavenetConfig> (config);
}
} // namespace slimmable_wavenet
} // namespace nam
