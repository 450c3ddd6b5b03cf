/*
 * Keeps one shared table that maps architecture names to parser functions, filled by
 * ConfigParserHelper constructors and queried by parse and names.
 */
#include "registry.h"

#include <algorithm>
#include <stdexcept>

namespace nam
{
ConfigParserRegistry::ConfigParserRegistry() { parsers.max_load_factor (1.0f); }

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    // Built on the first call, so helpers in other source files can register during static
    // initialisation whatever order they run in.
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::register_parser (const std::string& name, ConfigParser parser)
{
    // A duplicate is refused before the table changes; thrown during static initialisation, this
    // exception terminates the program.
    if (parsers.count (name) != 0)
        throw std::runtime_error ("Config parser already registered for: " + name);
    parsers.emplace (name, std::move (parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse (const std::string& name, const json& config,
                                                          double sample_rate) const
{
    const auto it = parsers.find (name);
    if (it == parsers.end())
        throw std::runtime_error ("No config parser registered for architecture: " + name);
    return it->second (config, sample_rate);
}

std::vector<std::string> ConfigParserRegistry::names() const
{
    std::vector<std::string> result;
    for (const auto& entry : parsers)
        result.push_back (entry.first);
    // An unordered_map iterates in no specified order, so sorting makes the list repeatable.
    std::sort (result.begin(), result.end());
    return result;
}

ConfigParserHelper::ConfigParserHelper (const std::string& name, ConfigParser parser)
{
    ConfigParserRegistry::instance().register_parser (name, std::move (parser));
}
} // namespace nam
