/*
 * Exercises the model loader `nam::get_dsp`, the version helpers and the config parser registry
 * with a small architecture registered before the tests run. A load goes from a document to the
 * registered parser, to RecordingConfig and on to RecordingModel, which keeps the weights and
 * rates it received so that tests can compare them with the document. failureOf turns an exception
 * into a kind and a message, so a test can check both the exception type and the exact text. File
 * cases are written into a TempFolder, while in-memory cases pass json directly. The prewarm test
 * expects the thread's default to be true when it starts.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "nam/get_dsp.h"
#include "support/ModelFixtures.h"

using nlohmann::json;
using testing_support::TempFolder;

namespace
{
// A test-only architecture: the identity model, keeping what the loader handed to it.
class RecordingModel : public nam::DSP
{
public:
    // The rate given to create goes to the base class, while the rate the parser saw is kept
    // apart, so a test can check that both steps received the document's value.
    RecordingModel (int in, int out, double rate, std::vector<float> w, double parserRate)
        : DSP (in, out, rate), weights (std::move (w)), rateSeenByParser (parserRate)
    {
    }

    // The list as create received it, so it can be compared by value with the document's numbers.
    std::vector<float> weights;
    double rateSeenByParser;
    // Copied out of the nested model because that model is destroyed as soon as it has been asked;
    // stays false when the config has no "child" key.
    bool childPrewarmOnReset = false;
};

// Bridges the two steps of a load: the parser stores the config and its rate here, and create
// later turns them into a model with the weights.
class RecordingConfig : public nam::ModelConfig
{
public:
    // The parameters hide the members of the same name; inside the parentheses the parameter is
    // meant, so the json is copied into the member.
    RecordingConfig (const json& config, double parserRate) : config (config), parserRate (parserRate) {}

    std::unique_ptr<nam::DSP> create (std::vector<float> weights, double sampleRate) override
    {
        // A missing key falls back to 1, so the empty config of identityDocument gives a model
        // with one input and one output.
        auto model = std::make_unique<RecordingModel> (config.value ("in_channels", 1), config.value ("out_channels", 1),
                                                       sampleRate, std::move (weights), parserRate);
        // Nested documents load through the in-memory overload, as containers do.
        if (config.contains ("child"))
            model->childPrewarmOnReset = nam::get_dsp (config.at ("child"))->GetPrewarmOnReset();
        return model;
    }

    // An own copy, so create does not depend on how long the json passed to the parser lives.
    json config;
    double parserRate;
};

// Registration happens in the constructor of this namespace-scope object. The lookup is
// case-sensitive ("testidentity" finds no parser), and registering the same name again throws,
// which the Registry test relies on.
const nam::ConfigParserHelper registerTestIdentity ("TestIdentity", [] (const json& config, double sampleRate) {
    return std::make_unique<RecordingConfig> (config, sampleRate);
});

// The default version is one that loads without a warning. The three weights are exact in binary,
// so they survive the trip through JSON text and can be compared with ==.
json identityDocument (const std::string& version = "0.7.0")
{
    return testing_support::modelDocument ("TestIdentity", json::object(), { 0.5f, -0.25f, 2.0f }, version);
}

// Throws instead of returning null, so a wrong model type ends the test with a clear message. The
// reference points into the model and is valid only while the unique_ptr keeps it alive.
RecordingModel& asRecording (const std::unique_ptr<nam::DSP>& model)
{
    auto* recording = dynamic_cast<RecordingModel*> (model.get());
    if (recording == nullptr)
        throw std::logic_error ("not a TestIdentity model");
    return *recording;
}

// The failure of a call as (kind, message); kinds tell the exception types apart.
struct Failure
{
    // kind is one of the strings that failureOf returns; "none" with an empty message means that
    // nothing was thrown.
    std::string kind, message;
};

// Handlers are tried from top to bottom and the first match wins, so specific types have to stand
// above their bases, with std::exception last. Moving a base class up would change the kind that
// tests see. Something thrown that is not a std::exception passes through to the caller.
template <typename Fn>
Failure failureOf (Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const nam::NamFileValidationError& e)
    {
        return { "validation", e.what() };
    }
    catch (const json::type_error& e)
    {
        return { "json-type", e.what() };
    }
    catch (const std::out_of_range& e)
    {
        return { "out-of-range", e.what() };
    }
    catch (const std::invalid_argument& e)
    {
        return { "invalid-argument", e.what() };
    }
    catch (const std::runtime_error& e)
    {
        return { "runtime", e.what() };
    }
    catch (const std::exception& e)
    {
        // Other exceptions of the JSON library end up here as well: json::out_of_range derives
        // from std::exception but not from std::out_of_range. A plain std::logic_error, as thrown
        // by asRecording, is also "other".
        return { "other", e.what() };
    }
    return { "none", "" };
}

// Replaces every occurrence of a non-empty text. An empty `from` would match at each position and
// the loop would not end.
std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "a" into "aa", continues at index 2 and stops.
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

// The text contains the version, so it fits documents of version 0.7.1 only.
const std::string kPartialLine = "Model config is a partially-supported version 0.7.1. Continuing with partial support.\n";
} // namespace

//==============================================================================
TEST (GetDsp, MalformedDocumentsReportTheirExactError)
{
    TempFolder folder;
    // A loadable document, used to show that a comment line in front of it is enough to make the
    // file invalid.
    const std::string good = identityDocument().dump();

    struct Case
    {
        // Serves as the stem of the file name and as the label of a failed expectation.
        const char* name;
        // A std::string can hold zero bytes, which the "wav" row needs: with the explicit length
        // 16 it keeps the three zeros in the size field (4 + 4 + 4 + 4 bytes), where a plain C
        // string would end after five bytes.
        std::string text;
        // Compared with the kind from failureOf by content, since the other side is a std::string.
        const char* kind;
        std::string message; // {P} stands for the file's path
    };

    // Balanced brackets, thus valid JSON with an array at its root. The row expects the complaint
    // about the root type, not the one about depth, even at 100000 levels.
    std::string deep (100000, '[');
    deep += std::string (100000, ']');
    json deepConfig = identityDocument();
    std::string deepDocument = deepConfig.dump();
    // dump writes an empty object as {}, so the first one can be swapped in the text for 200
    // nested arrays. The root is still an object, so this document gets past the root check and
    // fails on its depth instead.
    deepDocument.replace (deepDocument.find ("{}"), 2, std::string (200, '[') + std::string (200, ']'));

    // Positions count from 1: the "syntax" text has 12 characters, so the input ends unexpectedly
    // at column 13. With both config and weights missing, config is the key that is named. The
    // value 1e39 fits a double but exceeds the largest float, about 3.4e38, so it parses as JSON
    // and is refused as a weight. Problems with the file's form give the kind "validation", while
    // wrong value types inside a complete document give "json-type".
    const std::vector<Case> cases {
        // What is not JSON says so, and what the file holds instead when that is recognisable.
        { "syntax", "{\"version\": ", "validation",
          "Could not parse .nam file [{P}]: not a model document: the file is not JSON (at line 1, column 13: "
          "unexpected end of input; expected '[', '{', or a literal)." },
        { "empty", "", "validation", "Could not parse .nam file [{P}]: not a model document: the file is empty." },
        { "comment", "// x\n" + good, "validation",
          "Could not parse .nam file [{P}]: not a model document: the file is not JSON (at line 1, column 1: "
          "invalid literal; last read: '/')." },
        { "wav", std::string ("RIFF\x24\0\0\0WAVEfmt ", 16), "validation",
          "Could not parse .nam file [{P}]: not a model document: it is a WAV file (an impulse response is read "
          "as one when its name ends in .wav)." },
        { "riff-short", "RIFF", "validation",
          "Could not parse .nam file [{P}]: not a model document: the file is not JSON (at line 1, column 1: "
          "invalid literal; last read: 'R')." },
        { "array", "[1, 2]", "validation", "Invalid .nam file [{P}]: root JSON value must be an object." },
        { "deep-array", deep, "validation", "Invalid .nam file [{P}]: root JSON value must be an object." },
        { "no-version", R"({"architecture": "TestIdentity", "config": {}, "weights": []})", "validation",
          "Invalid .nam file [{P}]: missing required key \"version\"." },
        { "no-arch", R"({"version": "0.7.0", "config": {}, "weights": []})", "validation",
          "Invalid .nam file [{P}]: missing required key \"architecture\"." },
        { "no-config-no-weights", R"({"version": "0.7.0", "architecture": "TestIdentity"})", "validation",
          "Invalid .nam file [{P}]: missing required key \"config\"." },
        { "no-weights", R"({"version": "0.7.0", "architecture": "TestIdentity", "config": {}})", "validation",
          "Invalid .nam file [{P}]: missing required key \"weights\"." },
        { "nested-too-deep", deepDocument, "validation", "Invalid .nam file [{P}]: JSON values are nested too deeply." },
        { "version-0.8.0", identityDocument ("0.8.0").dump(), "runtime", "Model config is an unsupported version 0.8.0." },
        { "version-0.4.9", identityDocument ("0.4.9").dump(), "runtime", "Model config is an unsupported version 0.4.9." },
        { "version-1.0.0", identityDocument ("1.0.0").dump(), "runtime", "Model config is an unsupported version 1.0.0." },
        { "version-two-parts", identityDocument ("0.7").dump(), "runtime", "Model config is an unsupported version 0.7." },
        { "version-letter", identityDocument ("v0.7.0").dump(), "runtime", "Model config is an unsupported version v0.7.0." },
        { "version-huge", identityDocument ("0.99999999999.0").dump(), "out-of-range",
          "Version string out of range: 0.99999999999.0" },
        { "version-number", R"({"version": 7, "architecture": "TestIdentity", "config": {}, "weights": []})", "json-type",
          "[json.exception.type_error.302] type must be string, but is number" },
        { "arch-number", R"({"version": "0.7.0", "architecture": 3, "config": {}, "weights": []})", "json-type",
          "[json.exception.type_error.302] type must be string, but is number" },
        { "weights-object", R"({"version": "0.7.0", "architecture": "TestIdentity", "config": {}, "weights": {}})",
          "json-type", "[json.exception.type_error.302] type must be array, but is object" },
        { "weights-string", R"({"version": "0.7.0", "architecture": "TestIdentity", "config": {}, "weights": [1, "2"]})",
          "json-type", "[json.exception.type_error.302] type must be number, but is string" },
        { "weights-bool", R"({"version": "0.7.0", "architecture": "TestIdentity", "config": {}, "weights": [true]})",
          "json-type", "[json.exception.type_error.302] type must be number, but is boolean" },
        { "weights-beyond-float", R"({"version": "0.7.0", "architecture": "TestIdentity", "config": {}, "weights": [1e39]})",
          "runtime", "Model weights must be finite 32-bit numbers." },
        { "sample-rate-null",
          R"({"version": "0.7.0", "architecture": "TestIdentity", "config": {}, "weights": [], "sample_rate": null})",
          "json-type", "[json.exception.type_error.302] type must be number, but is null" },
        { "loudness-string",
          R"({"version": "0.7.0", "architecture": "TestIdentity", "config": {}, "weights": [], "metadata": {"loudness": "x"}})",
          "json-type", "[json.exception.type_error.302] type must be number, but is string" },
        { "unknown-architecture", R"({"version": "0.7.0", "architecture": "testidentity", "config": {}, "weights": []})",
          "runtime", "No config parser registered for architecture: testidentity" },
        // The version and the metadata are checked before the architecture is looked up.
        { "version-before-architecture", R"({"version": "0.8.0", "architecture": "Nope", "config": {}, "weights": []})",
          "runtime", "Model config is an unsupported version 0.8.0." },
        { "metadata-before-architecture",
          R"({"version": "0.7.0", "architecture": "Nope", "config": {}, "weights": [], "metadata": {"output_level_dbu": true}})",
          "json-type", "[json.exception.type_error.302] type must be number, but is boolean" },
    };

    for (const auto& c : cases)
    {
        const auto path = folder / (std::string (c.name) + ".nam");
        testing_support::writeText (path, c.text);
        const auto failure = failureOf ([&] { nam::get_dsp (path); });
        EXPECT_EQ (failure.kind, c.kind) << c.name;
        // The path is known only once the file is named, hence the late substitution. Messages
        // without {P} come back from replaceAll unchanged.
        EXPECT_EQ (failure.message, replaceAll (c.message, "{P}", path.string())) << c.name;
    }
}

TEST (GetDsp, PathsThatAreNotReadableFilesFailWithoutBlocking)
{
    TempFolder folder;
    // Not created, so the first row meets a path with nothing behind it.
    const auto missing = folder / "missing.nam";
    const auto directory = folder / "folder.nam";
    const auto fifo = folder / "pipe.nam";
    std::filesystem::create_directories (directory);
    // Stops the test when the pipe cannot be made, because the last row would then report a
    // missing file instead. The mode gives read and write access to the owner.
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    const std::pair<std::filesystem::path, std::string> cases[] {
        { missing, "file does not exist." },
        { directory, "file could not be read: it is a folder." },
        // Opening a FIFO would wait for a writer forever.
        { fifo, "file could not be read: it is not a regular file." },
    };
    for (const auto& [path, reason] : cases)
    {
        const auto failure = failureOf ([&] { nam::get_dsp (path); });
        EXPECT_EQ (failure.kind, "validation");
        // The wording "Could not validate" belongs to paths that could not be read at all; files
        // whose contents were read report "Could not parse" or "Invalid".
        EXPECT_EQ (failure.message, "Could not validate .nam file [" + path.string() + "]: " + reason);
    }
}

TEST (GetDsp, LoadsDocumentContentsIntoTheModel)
{
    TempFolder folder;
    auto document = identityDocument();
    // Both counts differ from the fallback of 1 in RecordingConfig::create, so a config that got
    // lost on the way would be noticed.
    document["config"] = { { "in_channels", 2 }, { "out_channels", 3 } };
    // Written as an integer on purpose of the check below: the loader has to deliver it as the
    // double 44100.0.
    document["sample_rate"] = 44100;
    // Covers a fraction, an integer and a null. The null entry counts as absent, so HasOutputLevel
    // is expected to be false.
    document["metadata"] = { { "loudness", -18.5 }, { "input_level_dbu", 12 }, { "output_level_dbu", nullptr } };
    document["something_else"] = "ignored";
    const auto path = folder / "model.nam";
    // Text after the first complete value is ignored.
    testing_support::writeText (path, document.dump() + "\n trailing { text");

    nam::dspData data;
    // This overload builds the model and also fills data, so the weights exist twice afterwards,
    // once in the model and once in data.
    const auto model = nam::get_dsp (path, data);
    const auto& recording = asRecording (model);

    EXPECT_EQ (model->GetNumInputChannels(), 2);
    EXPECT_EQ (model->GetNumOutputChannels(), 3);
    EXPECT_EQ (model->GetExpectedSampleRate(), 44100.0);
    // The parser and create get the rate in separate calls, so both are checked.
    EXPECT_EQ (recording.rateSeenByParser, 44100.0);
    EXPECT_EQ (recording.weights, (std::vector<float> { 0.5f, -0.25f, 2.0f }));
    EXPECT_TRUE (model->HasLoudness());
    EXPECT_EQ (model->GetLoudness(), -18.5);
    EXPECT_TRUE (model->HasInputLevel());
    EXPECT_EQ (model->GetInputLevel(), 12.0f);
    EXPECT_FALSE (model->HasOutputLevel());

    // The caller's contents keep everything, weights included.
    EXPECT_EQ (data.version, "0.7.0");
    EXPECT_EQ (data.architecture, "TestIdentity");
    // Compares whole json values, so an added, dropped or converted entry would show up.
    EXPECT_EQ (data.config, document["config"]);
    EXPECT_EQ (data.metadata, document["metadata"]);
    EXPECT_EQ (data.weights, recording.weights);
    EXPECT_EQ (data.expected_sample_rate, 44100.0);

    // Building from read contents moves the weights out.
    const auto again = nam::get_dsp (data);
    EXPECT_EQ (asRecording (again).weights, recording.weights);
    // A copy would pass the comparison above but fail here. After this load data is used up:
    // loading from it again would hand an empty weight list to the parser's config.
    EXPECT_TRUE (data.weights.empty());
}

TEST (GetDsp, OptionalDocumentFieldsHaveTheirDefaults)
{
    auto document = identityDocument();
    // Makes sure the key is absent; erasing a key that does not exist does nothing.
    document.erase ("sample_rate");
    auto model = nam::get_dsp (document);
    // -1 marks an unknown sample rate.
    EXPECT_EQ (model->GetExpectedSampleRate(), -1.0);
    EXPECT_FALSE (model->HasLoudness() || model->HasInputLevel() || model->HasOutputLevel());

    // A metadata value that is not an object, or null entries, contribute nothing.
    for (const json& metadata : { json ("loud"), json (nullptr), json { { "loudness", nullptr } } })
    {
        // Replaces the value of the previous round, so each metadata form is tried alone on an
        // otherwise unchanged document.
        document["metadata"] = metadata;
        model = nam::get_dsp (document);
        EXPECT_FALSE (model->HasLoudness()) << metadata.dump();
    }
}

TEST (GetDsp, InMemoryDocumentsLackingKeysAreErrors)
{
    const auto complete = identityDocument();
    struct Case
    {
        // Held by value, so each row owns its own altered document.
        json document;
        std::string message;
    };
    // Works on a copy, so each row lacks exactly one key and `complete` stays whole for the next
    // one.
    auto without = [&] (const char* key) {
        auto d = complete;
        d.erase (key);
        return d;
    };
    const std::vector<Case> cases {
        { json::array(), "Model document must be a JSON object." },
        { json ("model.nam"), "Model document must be a JSON object." },
        { without ("version"), "Model document is missing required key \"version\"." },
        { without ("config"), "Model document is missing required key \"config\"." },
        { without ("weights"), "Corrupted model file is missing weights." },
        { without ("architecture"), "Model document is missing required key \"architecture\"." },
    };
    for (const auto& c : cases)
    {
        nam::dspData data;
        // A marker that a load would overwrite; it shows whether the failing call touched the
        // caller's data.
        data.version = "untouched";
        const auto failure = failureOf ([&] { nam::get_dsp (c.document, data); });
        // The same gaps that are "validation" errors in a file are plain runtime errors for an
        // in-memory document, and the message has no path.
        EXPECT_EQ (failure.kind, "runtime") << c.document.dump();
        EXPECT_EQ (failure.message, c.message) << c.document.dump();
        // The document has to be checked before the output is filled, so a caller keeps its
        // earlier version text after such a failure.
        EXPECT_EQ (data.version, "untouched");
    }

    // Called directly, GetWeights has no earlier object check in front of it, so an array gives
    // the missing-weights message instead of the one about the root.
    EXPECT_EQ (failureOf ([] { nam::GetWeights (json::array()); }).message, "Corrupted model file is missing weights.");
}

TEST (GetDsp, StringArgumentsMeanPathsAndExtensionsRouteCaseInsensitively)
{
    TempFolder folder;
    const auto text = identityDocument().dump();
    // Only a final .wav selects the WAV reader: a name without an extension, with an unrelated
    // one, or with .wav in the middle is read as a model document.
    for (const char* name : { "model.nam", "model.json", "model", "model.wav.nam" })
    {
        const auto path = folder / name;
        testing_support::writeText (path, text);
        // std::string and const char* bind to the path overloads, not to the json ones.
        EXPECT_NO_THROW (nam::get_dsp (path.string())) << name;
        EXPECT_NO_THROW (nam::get_dsp (path.c_str())) << name;
    }

    // JSON text in a .wav file goes to the WAV reader, whatever the letter case.
    for (const char* name : { "model.wav", "model.WAV", "model.Wav" })
    {
        const auto path = folder / name;
        testing_support::writeText (path, text);
        EXPECT_EQ (failureOf ([&] { nam::get_dsp (path); }).message,
                   "Could not load WAV impulse response [" + path.string() + "]: expected RIFF/WAVE")
            << name;
    }

    // WAV bytes in a .nam file go to the document validation.
    const auto wavAsNam = folder / "ir.nam";
    testing_support::writeBytes (wavAsNam, testing_support::wavBytes ({ { 0.5f } }, 48000, 16, false));
    // The contents do not influence the choice of reader, so WAV data under this name is refused
    // as a document rather than loaded as an impulse response.
    EXPECT_EQ (failureOf ([&] { nam::get_dsp (wavAsNam); }).kind, "validation");
}

TEST (GetDsp, ImpulseResponseFilesBecomeLinearDocuments)
{
    TempFolder folder;
    // These fractions have small powers of two as denominators, so 24-bit samples hold them
    // exactly and the weights can be compared without a tolerance.
    const std::vector<std::vector<float>> channels { { 0.5f, -0.25f, 0.125f }, { 0.75f, 0.0f, -0.5f } };
    const auto path = folder / "cab.WaV";
    testing_support::writeBytes (path, testing_support::wavBytes (channels, 44100, 24, false));

    nam::dspData data;
    // The capture lasts until GetCapturedStderr below, so it covers just the load, which must
    // print nothing.
    testing::internal::CaptureStderr();
    std::unique_ptr<nam::DSP> model;
    // The load may throw when no "Linear" parser is registered in the program. Catching that here
    // lets the checks on data run in both situations.
    const auto failure = failureOf ([&] { model = nam::get_dsp (path, data); });
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    // These checks come before the registry is consulted, because data is filled even when the
    // architecture lookup fails afterwards.
    EXPECT_EQ (data.version, "0.7.0");
    EXPECT_EQ (data.architecture, "Linear");
    // receptive_field counts the samples per channel, 3 here. Each channel of the file becomes an
    // output, and there is a single input.
    EXPECT_EQ (data.config, (json { { "receptive_field", 3 }, { "bias", false }, { "in_channels", 1 }, { "out_channels", 2 } }));
    EXPECT_TRUE (data.metadata.is_null());
    // The weights hold one whole channel after the other, not the interleaved frames of a WAV
    // file.
    EXPECT_EQ (data.weights, (std::vector<float> { 0.5f, -0.25f, 0.125f, 0.75f, 0.0f, -0.5f }));
    EXPECT_EQ (data.expected_sample_rate, 44100.0);

    if (nam::ConfigParserRegistry::instance().has ("Linear"))
    {
        // Has to be an ASSERT: after a failed load model is null, and the next lines would
        // dereference it.
        ASSERT_EQ (failure.kind, "none") << failure.message;
        EXPECT_EQ (model->GetNumInputChannels(), 1);
        EXPECT_EQ (model->GetNumOutputChannels(), 2);
        EXPECT_EQ (model->GetExpectedSampleRate(), 44100.0);
    }
    else
    {
        EXPECT_EQ (failure.message, "No config parser registered for architecture: Linear");
    }
}

//==============================================================================
TEST (Versions, SupportLevels)
{
    // Level 2 is full support, 1 is partial support with a warning and 0 means unsupported.
    // Leading zeros are accepted, but a trailing space or newline, a sign or a fourth part is not.
    // A number far too long for an int gives 0 instead of an exception.
    const std::pair<std::string, int> cases[] {
        { "0.5.0", 2 },
        { "0.5.4", 2 },
        { "0.6.17", 2 },
        { "0.7.0", 2 },
        { "00.7.0", 2 },
        { "0.7.1", 1 },
        { "0.7.12", 1 },
        { "0.4.9", 0 },
        { "0.8.0", 0 },
        { "1.0.0", 0 },
        { "1.5.0", 0 },
        { "0.7", 0 },
        { "v0.7.0", 0 },
        { "0.7.0 ", 0 },
        { "0.7.0\n", 0 },
        { "", 0 },
        { "0.7.0.1", 0 },
        { "-0.7.0", 0 },
        { std::string (100000, '1') + ".7.0", 0 },
    };
    // The label is cut to 20 characters because one version text has 100004 of them.
    for (const auto& [version, level] : cases)
        EXPECT_EQ (nam::is_version_supported (version), level) << version.substr (0, 20);
}

TEST (Versions, ParseVersion)
{
    const auto v = nam::ParseVersion ("12.3.45");
    EXPECT_EQ (v.major, 12);
    EXPECT_EQ (v.minor, 3);
    EXPECT_EQ (v.patch, 45);
    // ParseVersion ignores what follows the patch digits, whereas is_version_supported gives 0 for
    // "0.7.0\n". The two therefore do not accept the same texts.
    EXPECT_EQ (nam::ParseVersion ("1.2.3\n9").patch, 3);
    EXPECT_EQ (nam::ParseVersion ("1.2.3rc1").patch, 3);

    // A missing or non-numeric part and a negative one share a kind but not a message. 3000000000
    // is above the int limit of 2147483647 and is reported as out of range.
    const std::tuple<std::string, std::string, std::string> failures[] {
        { "1.x.3", "invalid-argument", "Invalid version string: 1.x.3" },
        { "1.2", "invalid-argument", "Invalid version string: 1.2" },
        { "", "invalid-argument", "Invalid version string: " },
        { "1.-2.3", "invalid-argument", "Negative version component: 1.-2.3" },
        { "1.2.3000000000", "out-of-range", "Version string out of range: 1.2.3000000000" },
    };
    for (const auto& [text, kind, message] : failures)
    {
        const auto failure = failureOf ([&] { nam::ParseVersion (text); });
        EXPECT_EQ (failure.kind, kind) << text;
        EXPECT_EQ (failure.message, message) << text;
    }
}

TEST (Versions, PartialSupportWarnsAtEachCheckAndLoads)
{
    TempFolder folder;
    const auto partial = folder / "partial.nam";
    const auto full = folder / "full.nam";
    testing_support::writeText (partial, identityDocument ("0.7.1").dump());
    testing_support::writeText (full, identityDocument ("0.7.0").dump());

    testing::internal::CaptureStderr();
    EXPECT_NE (nam::get_dsp (partial), nullptr);
    // One load prints the line twice, so the expected text is doubled. GetCapturedStderr also ends
    // the capture, so the next one can start.
    EXPECT_EQ (testing::internal::GetCapturedStderr(), kPartialLine + kPartialLine);

    testing::internal::CaptureStderr();
    EXPECT_NE (nam::get_dsp (identityDocument ("0.7.1")), nullptr);
    // An in-memory document gives the same number of warnings as a file.
    EXPECT_EQ (testing::internal::GetCapturedStderr(), kPartialLine + kPartialLine);

    testing::internal::CaptureStderr();
    EXPECT_NE (nam::get_dsp (full), nullptr);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
}

//==============================================================================
TEST (Registry, DuplicateRegistrationFails)
{
    const auto failure = failureOf ([] {
        // The name is already taken by registerTestIdentity, so this call has to throw, and its
        // lambda is not run.
        nam::ConfigParserRegistry::instance().register_parser ("TestIdentity", [] (const json& c, double r) {
            return std::make_unique<RecordingConfig> (c, r);
        });
    });
    EXPECT_EQ (failure.kind, "runtime");
    EXPECT_EQ (failure.message, "Config parser already registered for: TestIdentity");
}

TEST (PrewarmOption, AppliesToNestedModelsAndIsRestoredAfterwards)
{
    auto document = identityDocument();
    // The child is a complete document of its own. RecordingConfig::create loads it with a plain
    // get_dsp call that has no options, so the requested value can reach it only through the
    // thread's default while the outer load is running.
    document["config"] = { { "child", identityDocument() } };

    // Both values are needed: the default is true, so true alone would also pass if the option
    // were ignored.
    for (const bool value : { false, true })
    {
        nam::DspLoadOptions options;
        options.prewarm_on_reset = value;
        const auto model = nam::get_dsp (document, options);
        EXPECT_EQ (model->GetPrewarmOnReset(), value);
        EXPECT_EQ (asRecording (model).childPrewarmOnReset, value);
        // Checked in each round, since a default left at false would leak into later loads on this
        // thread.
        EXPECT_TRUE (nam::GetPrewarmOnResetDefault());
    }

    // Without the option the thread's default applies.
    {
        // The block limits the lifetime of the scope object, so the default is back to true before
        // the failing load below.
        nam::ScopedPrewarmOnResetDefault scope (false);
        EXPECT_FALSE (nam::get_dsp (document)->GetPrewarmOnReset());
    }

    // A failing load leaves the thread's default as it was.
    auto broken = document;
    // The document is otherwise complete, so the load fails at the parser lookup and not at the
    // key checks.
    broken["architecture"] = "Missing";
    nam::DspLoadOptions options;
    options.prewarm_on_reset = false;
    EXPECT_THROW (nam::get_dsp (broken, options), std::runtime_error);
    // The option asked for false, so a true here shows that the default was restored while the
    // exception was passing through.
    EXPECT_TRUE (nam::GetPrewarmOnResetDefault());
}
