#pragma once

// Loading models: `.nam` documents (files or in-memory JSON) and impulse-response WAV files, with
// validation, the version check and the architecture registry.

#include <concepts>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp.h"
#include "registry.h"

namespace nam
{
inline constexpr const char* EARLIEST_SUPPORTED_NAM_FILE_VERSION = "0.5.0";
inline constexpr const char* LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION = "0.7.0";

/** Thrown only by validate_nam_file. */
class NamFileValidationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct DspLoadOptions
{
    /** When set, every model built during the load (nested ones included) starts with this flag,
        and the returned model keeps it. */
    std::optional<bool> prewarm_on_reset;
};

/** A model document's contents as read. */
struct dspData
{
    std::string version;
    std::string architecture;
    json config;
    json metadata;
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};

struct ModelMetadata
{
    std::string version;
    double sample_rate = -1.0;
    std::optional<double> loudness;
    std::optional<double> input_level;
    std::optional<double> output_level;
};

struct Version
{
    int major = 0, minor = 0, patch = 0;
};

/** Support levels: 0 unsupported, 1 partially supported, 2 fully supported. */
class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual int support (const std::string& version) const = 0;
};

/** The process-wide list of version checkers (created on first use) and the mutex guarding it. */
std::vector<std::shared_ptr<const IVersionSupportChecker>>& version_support_registry();
std::mutex& version_support_registry_mutex();

/** Only a real json value binds to the in-memory overloads: json converts implicitly from strings
    and paths, which would otherwise make get_dsp ("file.nam") ambiguous. */
template <typename T>
concept JsonDocument = std::same_as<std::remove_cvref_t<T>, json>;

namespace detail
{
std::unique_ptr<DSP> get_dsp_from_document (const json& document, dspData& data, DspLoadOptions options);
}

/** Loads a `.nam` document or (by a ".wav" extension, any letter case) an impulse response. */
std::unique_ptr<DSP> get_dsp (const std::filesystem::path& path, DspLoadOptions options = {});

/** As above, and leaves the file's contents (weights included) in `data`. */
std::unique_ptr<DSP> get_dsp (const std::filesystem::path& path, dspData& data, DspLoadOptions options = {});

/** Builds a model from an in-memory document (no file checks). */
template <JsonDocument J>
std::unique_ptr<DSP> get_dsp (const J& document, DspLoadOptions options = {})
{
    dspData data;
    return detail::get_dsp_from_document (document, data, options);
}

template <JsonDocument J>
std::unique_ptr<DSP> get_dsp (const J& document, dspData& data, DspLoadOptions options = {})
{
    return detail::get_dsp_from_document (document, data, options);
}

/** Builds a model from read contents; the weights are moved out of `data`. */
std::unique_ptr<DSP> get_dsp (dspData& data, DspLoadOptions options = {});

/** Returns the parsed document or throws NamFileValidationError. */
json validate_nam_file (const std::filesystem::path& path);

void populate_dsp_data (const json& document, dspData& data);
std::vector<float> GetWeights (const json& document);
double get_sample_rate_from_nam_file (const json& document);

Version ParseVersion (const std::string& text);

/** The highest level any registered checker gives, 0 when none does. */
int is_version_supported (const std::string& version);

/** Warns on stderr for a partly supported version; throws for an unsupported one. */
void verify_config_version (const std::string& version);

std::unique_ptr<DSP> create_dsp (std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                 const ModelMetadata& metadata);
} // namespace nam
