#pragma once

// Loading models: `.nam` documents (files or in-memory JSON) and impulse-response WAV files, with
// validation, the version check and the architecture registry.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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

std::unique_ptr<DSP> get_dsp (const std::filesystem::path& path, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp (const std::filesystem::path& path, dspData& data, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp (const json& document, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp (const json& document, dspData& data, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp (dspData& data, DspLoadOptions options = {});

json validate_nam_file (const std::filesystem::path& path);
void populate_dsp_data (const json& document, dspData& data);
std::vector<float> GetWeights (const json& document);
double get_sample_rate_from_nam_file (const json& document);

Version ParseVersion (const std::string& text);
int is_version_supported (const std::string& version);
void verify_config_version (const std::string& version);

std::unique_ptr<DSP> create_dsp (std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                 const ModelMetadata& metadata);
} // namespace nam
