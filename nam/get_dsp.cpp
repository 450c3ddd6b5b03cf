#include "get_dsp.h"

#include <algorithm>
#include <cfloat>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iostream>
#include <regex>
#include <streambuf>
#include <vector>
#include <system_error>

#include "io/InputFile.h"
#include "wav_ir.h"

namespace nam
{
namespace
{
// Version texts longer than this are unsupported without further ado: std::regex matches
// recursively, and a megabyte of digits from a hostile document would exhaust the stack.
constexpr std::size_t kMaxVersionLength = 64;

// Deeper JSON than this never comes from a real model document. Copying a json value recurses once
// per level, so a hostile file nested a million levels deep would overflow the loading thread's
// stack (a few hundred kilobytes on a plug-in host's worker threads) before any parser saw it.
constexpr std::size_t kMaxNestingDepth = 128;

/** Why a file that should hold a model document is not JSON, in words a user can act on: what the
    file holds instead when it is recognisable, else where the JSON reader stopped and why. */
std::string describeParseError (const std::vector<char>& bytes, const json::parse_error& error)
{
    const auto count = bytes.size();
    const char* head = bytes.data();

    if (count == 0)
        return "the file is empty.";
    if (count >= 12 && std::equal (head, head + 4, "RIFF") && std::equal (head + 8, head + 12, "WAVE"))
        return "it is a WAV file (an impulse response is read as one when its name ends in .wav).";

    // The reader's text after its own tag and position: "... - invalid literal; last read: 'x'".
    std::string reason = error.what();
    if (const auto dash = reason.find (" - "); dash != std::string::npos)
        reason = reason.substr (dash + 3);
    std::string where = "at byte " + std::to_string (error.byte);
    if (const auto at = std::string (error.what()).find ("at line "); at != std::string::npos)
        where = std::string (error.what()).substr (at, std::string (error.what()).find (':', at) - at);
    return "the file is not JSON (" + where + ": " + reason + ").";
}

// A model document is a few megabytes at most; a file larger than this is no model.
constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t { 1 } << 30;

/** The bytes of a file read once, as a stream for the JSON reader. */
struct MemoryStreamBuffer : std::streambuf
{
    explicit MemoryStreamBuffer (std::vector<char>& bytes) { setg (bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

const std::regex& semver_regex()
{
    static const std::regex pattern (R"(^\d+\.\d+\.\d+$)");
    return pattern;
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    int support (const std::string& version) const override
    {
        if (version.size() > kMaxVersionLength || ! std::regex_match (version, semver_regex()))
            return 0;

        const auto v = ParseVersion (version);
        const auto latest = ParseVersion (LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION);
        const auto earliest = ParseVersion (EARLIEST_SUPPORTED_NAM_FILE_VERSION);

        if (v.major < earliest.major || (v.major == earliest.major && v.minor < earliest.minor)
            || (v.major == earliest.major && v.minor == earliest.minor && v.patch < earliest.patch))
            return 0;

        if (v.major > latest.major || v.minor > latest.minor)
            return 0;

        if (v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
            return 1;

        return 2;
    }
};

/** nlohmann's own type error, for values its converters would quietly accept (a bool read as a
    number) although the document format wants a number. */
[[noreturn]] void throwTypeError (const char* wanted, const json& value)
{
    throw json::type_error::create (302, std::string ("type must be ") + wanted + ", but is " + value.type_name(),
                                    &value);
}

double numberValue (const json& value)
{
    if (! value.is_number())
        throwTypeError ("number", value);
    return value.get<double>();
}

/** The in-memory overloads get documents nobody validated, so a missing key is an error here. */
const json& requiredKey (const json& document, const char* key)
{
    const auto it = document.find (key);
    if (it == document.end())
        throw std::runtime_error (std::string ("Model document is missing required key \"") + key + "\".");
    return *it;
}

/** Depth of the deepest array or object, counting the root as 1; stops looking past `limit`.
    Iterative, so that measuring a hostile document cannot overflow the stack either. */
std::size_t nestingDepth (const json& root, std::size_t limit)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> pending { { &root, 1 } };

    while (! pending.empty())
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        deepest = std::max (deepest, depth);
        if (deepest > limit)
            break;

        for (const auto& child : *value)
            if (child.is_structured())
                pending.emplace_back (&child, depth + 1);
    }
    return deepest;
}

std::string lowerCaseExtension (const std::filesystem::path& path)
{
    const auto name = path.filename().string();
    const auto dot = name.rfind ('.');
    if (dot == std::string::npos)
        return {};

    auto extension = name.substr (dot);
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return extension;
}

void readFile (const std::filesystem::path& path, dspData& data)
{
    if (lowerCaseExtension (path) == ".wav")
    {
        double sampleRate = 0.0;
        int channels = 0;
        auto samples = detail::load_wav_ir (path, sampleRate, channels);

        // The reader guarantees 1 or 2 channels and at most INT_MAX frames.
        const auto frames = (uint64_t) samples.size() / (uint64_t) channels;

        dspData contents;
        contents.version = LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION;
        contents.architecture = "Linear";
        contents.config = json::object();
        contents.config["receptive_field"] = frames;
        contents.config["bias"] = false;
        contents.config["in_channels"] = 1;
        contents.config["out_channels"] = channels;
        contents.metadata = nullptr;
        contents.weights = std::move (samples);
        contents.expected_sample_rate = sampleRate;
        data = std::move (contents);
        return;
    }

    populate_dsp_data (validate_nam_file (path), data);
}
} // namespace

//==============================================================================
std::vector<std::shared_ptr<const IVersionSupportChecker>>& version_support_registry()
{
    static std::vector<std::shared_ptr<const IVersionSupportChecker>> checkers {
        std::make_shared<const CoreVersionSupportChecker>()
    };
    return checkers;
}

std::mutex& version_support_registry_mutex()
{
    static std::mutex mutex;
    return mutex;
}

Version ParseVersion (const std::string& text)
{
    const auto firstDot = text.find ('.');
    const auto secondDot = firstDot == std::string::npos ? std::string::npos : text.find ('.', firstDot + 1);

    std::string parts[3];
    if (firstDot == std::string::npos)
    {
        parts[0] = text;
    }
    else
    {
        parts[0] = text.substr (0, firstDot);
        if (secondDot == std::string::npos)
        {
            parts[1] = text.substr (firstDot + 1);
        }
        else
        {
            parts[1] = text.substr (firstDot + 1, secondDot - firstDot - 1);
            const auto rest = text.substr (secondDot + 1);
            parts[2] = rest.substr (0, rest.find_first_of ("\r\n"));
        }
    }

    int values[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        try
        {
            values[i] = std::stoi (parts[i]);
        }
        catch (const std::out_of_range&)
        {
            throw std::out_of_range ("Version string out of range: " + text);
        }
        catch (const std::invalid_argument&)
        {
            throw std::invalid_argument ("Invalid version string: " + text);
        }

        if (values[i] < 0)
            throw std::invalid_argument ("Negative version component: " + text);
    }

    return { values[0], values[1], values[2] };
}

int is_version_supported (const std::string& version)
{
    std::lock_guard<std::mutex> lock (version_support_registry_mutex());

    int level = 0;
    for (const auto& checker : version_support_registry())
        if (checker != nullptr)
            level = std::max (level, checker->support (version));
    return level;
}

void verify_config_version (const std::string& version)
{
    const int level = is_version_supported (version);

    if (level == 1)
        std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
                  << std::endl;
    else if (level == 0)
        throw std::runtime_error ("Model config is an unsupported version " + version + ".");
}

//==============================================================================
json validate_nam_file (const std::filesystem::path& path)
{
    const auto shown = path.string();

    // Opened through the project's one check: a FIFO would block the loading thread until a writer
    // came along, and a directory cannot be read at all.
    const auto file = InputFile::open (path, kMaxDocumentBytes);
    switch (file.problem())
    {
        case InputFile::Problem::none:
            break;
        case InputFile::Problem::missing:
            throw NamFileValidationError ("Could not validate .nam file [" + shown + "]: file does not exist.");
        default:
            throw NamFileValidationError ("Could not validate .nam file [" + shown + "]: file could not be read: " + file.describe() + ".");
    }
    std::vector<char> bytes;
    if (! file.readAll (bytes))
        throw NamFileValidationError ("Could not validate .nam file [" + shown + "]: file could not be read: it was cut short.");

    // Reading one value with operator>> ignores whatever text follows it.
    MemoryStreamBuffer buffer (bytes);
    std::istream stream (&buffer);
    json document;
    try
    {
        stream >> document;
    }
    catch (const json::parse_error& e)
    {
        throw NamFileValidationError ("Could not parse .nam file [" + shown + "]: not a model document: "
                                      + describeParseError (bytes, e));
    }

    if (! document.is_object())
        throw NamFileValidationError ("Invalid .nam file [" + shown + "]: root JSON value must be an object.");

    for (const char* key : { "version", "architecture", "config", "weights" })
        if (! document.contains (key))
            throw NamFileValidationError ("Invalid .nam file [" + shown + "]: missing required key \"" + key + "\".");

    if (nestingDepth (document, kMaxNestingDepth) > kMaxNestingDepth)
        throw NamFileValidationError ("Invalid .nam file [" + shown + "]: JSON values are nested too deeply.");

    return document;
}

std::vector<float> GetWeights (const json& document)
{
    const auto it = document.is_object() ? document.find ("weights") : document.end();
    if (it == document.end())
        throw std::runtime_error ("Corrupted model file is missing weights.");

    const json& list = *it;
    if (! list.is_array())
        throwTypeError ("array", list);

    std::vector<float> weights;
    weights.reserve (list.size());
    for (const auto& element : list)
    {
        const double value = numberValue (element);
        // Converting a double beyond the float range is undefined, and an infinite weight would
        // only turn the model's output into noise or NaNs.
        if (! (std::fabs (value) <= (double) FLT_MAX))
            throw std::runtime_error ("Model weights must be finite 32-bit numbers.");
        weights.push_back ((float) value);
    }
    return weights;
}

double get_sample_rate_from_nam_file (const json& document)
{
    const auto it = document.is_object() ? document.find ("sample_rate") : document.end();
    if (it == document.end())
        return -1.0;
    return numberValue (*it);
}

void populate_dsp_data (const json& document, dspData& data)
{
    if (! document.is_object())
        throw std::runtime_error ("Model document must be a JSON object.");

    auto version = requiredKey (document, "version").get<std::string>();
    verify_config_version (version);

    json config = requiredKey (document, "config");
    auto weights = GetWeights (document);
    auto architecture = requiredKey (document, "architecture").get<std::string>();

    const auto metadataIt = document.find ("metadata");
    json metadata = metadataIt != document.end() ? *metadataIt : json (nullptr);

    const double sampleRate = get_sample_rate_from_nam_file (document);

    // Only a complete read changes the caller's contents.
    data.version = std::move (version);
    data.architecture = std::move (architecture);
    data.config = std::move (config);
    data.metadata = std::move (metadata);
    data.weights = std::move (weights);
    data.expected_sample_rate = sampleRate;
}

//==============================================================================
std::unique_ptr<DSP> create_dsp (std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                 const ModelMetadata& metadata)
{
    if (config == nullptr)
        throw std::runtime_error ("Model configuration is missing");

    auto model = config->create (std::move (weights), metadata.sample_rate);
    if (model == nullptr)
        throw std::runtime_error ("Model configuration built no model");

    if (metadata.loudness.has_value())
        model->SetLoudness (*metadata.loudness);
    if (metadata.input_level.has_value())
        model->SetInputLevel (*metadata.input_level);
    if (metadata.output_level.has_value())
        model->SetOutputLevel (*metadata.output_level);
    return model;
}

std::unique_ptr<DSP> get_dsp (dspData& data, DspLoadOptions options)
{
    std::optional<ScopedPrewarmOnResetDefault> prewarmDefault;
    if (options.prewarm_on_reset.has_value())
        prewarmDefault.emplace (*options.prewarm_on_reset);

    verify_config_version (data.version);

    ModelMetadata metadata;
    metadata.version = data.version;
    metadata.sample_rate = data.expected_sample_rate;

    if (data.metadata.is_object())
    {
        const auto read = [&data] (const char* key, std::optional<double>& field) {
            const auto it = data.metadata.find (key);
            if (it != data.metadata.end() && ! it->is_null())
                field = numberValue (*it);
        };
        read ("loudness", metadata.loudness);
        read ("input_level_dbu", metadata.input_level);
        read ("output_level_dbu", metadata.output_level);
    }

    auto config = ConfigParserRegistry::instance().parse (data.architecture, data.config, data.expected_sample_rate);

    auto weights = std::move (data.weights);
    data.weights.clear();
    auto model = create_dsp (std::move (config), std::move (weights), metadata);

    // The returned model keeps the requested flag, whatever its architecture did with the default.
    if (options.prewarm_on_reset.has_value())
        model->SetPrewarmOnReset (*options.prewarm_on_reset);
    return model;
}

std::unique_ptr<DSP> get_dsp (const std::filesystem::path& path, dspData& data, DspLoadOptions options)
{
    readFile (path, data);
    dspData copy = data;
    return get_dsp (copy, options);
}

std::unique_ptr<DSP> get_dsp (const std::filesystem::path& path, DspLoadOptions options)
{
    // Nobody keeps the contents, so the weights need no copy.
    dspData data;
    readFile (path, data);
    return get_dsp (data, options);
}

namespace detail
{
std::unique_ptr<DSP> get_dsp_from_document (const json& document, dspData& data, DspLoadOptions options)
{
    populate_dsp_data (document, data);
    dspData copy = data;
    return get_dsp (copy, options);
}
} // namespace detail
} // namespace nam
