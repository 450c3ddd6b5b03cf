#pragma once

// The process-wide map from architecture name to configuration parser. Every architecture adds
// itself during static initialisation through a ConfigParserHelper; the map is read-only afterwards.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp.h"

namespace nam
{
using json = nlohmann::json;

/** One architecture's parsed "config" object; builds the model from the flat weight list. */
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    virtual std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) = 0;
};

using ConfigParser = std::function<std::unique_ptr<ModelConfig> (const json& config, double sample_rate)>;

class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();

    /** Throws std::runtime_error when the name is taken already. */
    void register_parser (const std::string& name, ConfigParser parser);

    /** Throws std::runtime_error when nothing is registered under the name. */
    std::unique_ptr<ModelConfig> parse (const std::string& name, const json& config, double sample_rate) const;

    bool has (const std::string& name) const { return parsers.count (name) != 0; }
    std::vector<std::string> names() const;

private:
    ConfigParserRegistry();
    std::unordered_map<std::string, ConfigParser> parsers;
};

/** Constructing one registers a parser; architectures keep one static instance each. */
struct ConfigParserHelper
{
    ConfigParserHelper (const std::string& name, ConfigParser parser);
};
} // namespace nam
