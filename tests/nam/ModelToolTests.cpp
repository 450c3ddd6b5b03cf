/*
 * Runs the kestrune-model command-line program as a separate process and checks its exit code, its
 * two output streams and the WAV files it writes. Each test makes a TempFolder, writes the files
 * it needs there and passes their paths to runTool, which goes through the shell and returns a
 * ToolResult. Rendered audio is compared with a convolution computed here, with a shifted sine, or
 * with a model run inside the test. Exit code 0 stands for success, 1 for a failure told in one
 * message and 2 for a command-line mistake. Tests built around the Linear architecture are skipped
 * when the tool does not list it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "nam/get_dsp.h"
#include "nam/registry.h"
#include "support/ModelFixtures.h"

using testing_support::TempFolder;

namespace
{
// exitCode stays -1 unless the command ended normally, so that value cannot be mistaken for the
// tool's own 0, 1 or 2.
struct ToolResult
{
    int exitCode = -1;
    std::string out, err;
};

// Wraps the text in single quotes, inside which the shell expands nothing. A single quote cannot
// be escaped there, so each one closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string quoted (const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return result + "'";
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string fileText (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Quotes the tool's path and each argument, so that spaces and empty arguments survive the shell.
// Both streams go to files in the folder, which the next run there overwrites; the result holds
// its own copy of the text. std::system returns only after the command has ended, so the files are
// complete when they are read.
ToolResult runTool (const TempFolder& folder, const std::vector<std::string>& args)
{
    std::string command = quoted (KESTRUNE_MODEL_TOOL);
    for (const auto& arg : args)
        command += " " + quoted (arg);
    const auto out = folder / "tool.out";
    const auto err = folder / "tool.err";
    command += " >" + quoted (out.string()) + " 2>" + quoted (err.string());

    ToolResult result;
    const int status = std::system (command.c_str());
    // A crash (signal) is reported as exit code -1 and fails every expectation below.
    if (status != -1 && WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    result.out = fileText (out);
    result.err = fileText (err);
    return result;
}

// The newline that ends the last line adds no empty element: "a\nb\n" gives a and b, and empty
// text gives an empty list.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream (text);
    for (std::string line; std::getline (stream, line);)
        result.push_back (line);
    return result;
}

// Asks the program itself and not the registry linked into this test, so a skip reflects what the
// tool can do. Each call starts a process.
bool toolHasLinear()
{
    TempFolder folder;
    const auto names = lines (runTool (folder, { "architectures" }).out);
    return std::find (names.begin(), names.end(), "Linear") != names.end();
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test's body; in a
// helper it would leave only the helper.
#define SKIP_WITHOUT_LINEAR() \
    if (! toolHasLinear())    \
    GTEST_SKIP() << "the Linear architecture is not registered yet"

/** out[c] = in * response[c], the causal convolution, in double precision. */
std::vector<std::vector<float>> convolve (const std::vector<float>& input, const std::vector<std::vector<float>>& responses)
{
    std::vector<std::vector<float>> result;
    for (const auto& response : responses)
    {
        std::vector<float> out (input.size());
        for (std::size_t t = 0; t < input.size(); ++t)
        {
            double sum = 0.0;
            // The limit m <= t treats the input before frame 0 as silence and keeps t - m from
            // wrapping. With input { 1, 2 } and response { 0.5, 0.25 } the output is 0.5, then 0.5
            // * 2 + 0.25 * 1 = 1.25. The tail after the last input frame is not produced, so the
            // output is as long as the input.
            for (std::size_t m = 0; m < response.size() && m <= t; ++m)
                sum += (double) response[m] * input[t - m];
            out[t] = (float) sum;
        }
        result.push_back (out);
    }
    return result;
}

// An ASSERT leaves only this function, so the calling test goes on after a mismatch. The sizes are
// checked first because the loops index both sides by the sizes of actual.
void expectNear (const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t c = 0; c < actual.size(); ++c)
    {
        ASSERT_EQ (actual[c].size(), expected[c].size()) << "channel " << c;
        for (std::size_t i = 0; i < actual[c].size(); ++i)
            ASSERT_NEAR (actual[c][i], expected[c][i], 1e-5) << "channel " << c << ", frame " << i;
    }
}
} // namespace

TEST (ModelTool, ListsEveryArchitectureOfTheRegistry)
{
    TempFolder folder;
    const auto result = runTool (folder, { "architectures" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The tool and this test link the same runtime, so a static registration lost in linking
    // shows up as a difference.
    const auto registered = nam::ConfigParserRegistry::instance().names();
    EXPECT_EQ (lines (result.out), registered);
    // A name is looked for only if this test's own registry has it. The newline in the search
    // keeps a longer name with the same beginning from matching.
    for (const char* name : { "Linear", "LSTM", "ConvNet", "Sequential", "SlimmableContainer", "WaveNet" })
        if (nam::ConfigParserRegistry::instance().has (name))
            EXPECT_NE (result.out.find (std::string (name) + "\n"), std::string::npos) << name;
}

TEST (ModelTool, InfoDescribesImpulseResponses)
{
    SKIP_WITHOUT_LINEAR();
    TempFolder folder;
    const auto mono = folder / "mono.wav";
    const auto stereo = folder / "stereo.wav";
    testing_support::writeBytes (mono, testing_support::wavBytes ({ testing_support::randomWeights (38, 1, 0.5f) }, 44100, 24, false));
    testing_support::writeBytes (stereo, testing_support::wavBytes ({ testing_support::randomWeights (20, 2, 0.5f),
                                                                      testing_support::randomWeights (20, 3, 0.5f) },
                                                                    48000, 16, false));

    // The weights line counts the samples of all channels, the prewarm line the length of one: the
    // stereo file has 2 * 20 = 40 weights but a prewarm of 20. Each channel of the file becomes an
    // output, while the model keeps a single input.
    const std::pair<std::filesystem::path, std::vector<std::string>> cases[] {
        { mono,
          { "architecture: Linear", "version: 0.7.0", "inputs: 1", "outputs: 1", "expected_sample_rate: 44100",
            "prewarm_samples: 38", "weights: 38" } },
        { stereo,
          { "architecture: Linear", "version: 0.7.0", "inputs: 1", "outputs: 2", "expected_sample_rate: 48000",
            "prewarm_samples: 20", "weights: 40" } },
    };
    for (const auto& [path, expected] : cases)
    {
        const auto result = runTool (folder, { "info", path.string() });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (lines (result.out), expected);
        EXPECT_EQ (result.err, "");
    }
}

TEST (ModelTool, RunConvolvesTheInputWithTheImpulseResponse)
{
    SKIP_WITHOUT_LINEAR();
    TempFolder folder;

    // 24-bit responses and a 16-bit input; the expected output uses the values as quantised. (Even
    // lengths: an odd-sized data chunk needs a pad byte, which the fixture writer leaves out.)
    const auto monoIr = folder / "mono.wav";
    const auto stereoIr = folder / "stereo.wav";
    const auto inputFile = folder / "in.wav";
    testing_support::writeBytes (monoIr, testing_support::wavBytes ({ testing_support::randomWeights (46, 4, 0.5f) }, 48000, 24, false));
    testing_support::writeBytes (stereoIr, testing_support::wavBytes ({ testing_support::randomWeights (30, 5, 0.5f),
                                                                        testing_support::randomWeights (30, 6, 0.5f) },
                                                                      48000, 24, false));
    testing_support::writeBytes (inputFile, testing_support::wavBytes ({ testing_support::randomWeights (1000, 7, 0.9f) }, 44100, 16, false));
    const auto input = testing_support::readWav (inputFile)[0];

    struct Case
    {
        std::filesystem::path ir;
        std::vector<std::string> options;
        // The output file carries the rate given with --rate, not the 44100 in the input file's
        // header.
        uint32_t outputRate;
    };
    // Blocks of 64 leave a short last block. Every run is at the responses' own rate, so they are
    // used as recorded, whatever the input file's rate (44100).
    const Case cases[] {
        { monoIr, { "--block", "64", "--rate", "48000" }, 48000 },
        { stereoIr, { "--rate", "48000", "--no-prewarm" }, 48000 },
        { stereoIr, { "--rate", "48000", "--block", "1000" }, 48000 },
    };
    // The 1000 input frames make 15 blocks of 64 and one of 40, or a single block of 1000. One
    // case leaves out the prewarm and still expects the same audio, because silence sent through a
    // plain convolution leaves nothing behind.
    for (const auto& c : cases)
    {
        const auto outputFile = folder / "out.wav";
        std::vector<std::string> args { "run", c.ir.string(), inputFile.string(), outputFile.string() };
        args.insert (args.end(), c.options.begin(), c.options.end());

        const auto result = runTool (folder, args);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        uint32_t rate = 0;
        const auto output = testing_support::readWav (outputFile, &rate);
        EXPECT_EQ (rate, c.outputRate);
        expectNear (output, convolve (input, testing_support::readWav (c.ir)));
    }
}

TEST (ModelTool, RunAtTheInputRateByDefault)
{
    SKIP_WITHOUT_LINEAR();
    TempFolder folder;
    const auto ir = folder / "ir.wav";
    const auto inputFile = folder / "in.wav";
    const auto outputFile = folder / "out.wav";
    testing_support::writeBytes (ir, testing_support::wavBytes ({ { 0.5f, 0.25f } }, 22050, 16, false));
    testing_support::writeBytes (inputFile, testing_support::wavBytes ({ testing_support::randomWeights (300, 8, 0.5f) }, 22050, 32, true));

    // With no --rate the input file's own rate applies. The response is stated at 22050 Hz too, so
    // the rates agree and its two taps are used unchanged.
    const auto result = runTool (folder, { "run", ir.string(), inputFile.string(), outputFile.string() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    uint32_t rate = 0;
    const auto output = testing_support::readWav (outputFile, &rate);
    EXPECT_EQ (rate, 22050u);
    expectNear (output, convolve (testing_support::readWav (inputFile)[0], { { 0.5f, 0.25f } }));
}

TEST (ModelTool, FailuresPrintTheLoadersMessage)
{
    TempFolder folder;
    const auto missing = folder / "missing.nam";
    const auto badWav = folder / "bad.wav";
    const auto unknown = folder / "unknown.nam";
    const auto input = folder / "in.wav";
    const auto stereoInput = folder / "stereo-in.wav";
    testing_support::writeText (badWav, "RIFF");
    testing_support::writeText (unknown, testing_support::modelDocument ("NoSuchArchitecture", {}, { 1.0f }, "0.7.0").dump());
    testing_support::writeBytes (input, testing_support::wavBytes ({ { 0.1f, 0.2f } }, 48000, 16, false));
    testing_support::writeBytes (stereoInput, testing_support::wavBytes ({ { 0.1f }, { 0.2f } }, 48000, 16, false));
    const auto out = (folder / "out.wav").string();

    // The same bad.wav is described by its role: an impulse response when given as the model, a
    // WAV file when given as the audio. In the last case in.wav stands in the model's place, since
    // a name ending in .wav is read as an impulse response.
    const std::pair<std::vector<std::string>, std::string> cases[] {
        { { "info", missing.string() }, "kestrune-model: Could not validate .nam file [" + missing.string() + "]: file does not exist.\n" },
        { { "info", badWav.string() },
          "kestrune-model: Could not load WAV impulse response [" + badWav.string() + "]: it is not a WAV file\n" },
        { { "info", unknown.string() },
          "kestrune-model: Could not load " + unknown.string() + ": No config parser registered for architecture: NoSuchArchitecture\n" },
        { { "run", missing.string(), input.string(), out },
          "kestrune-model: Could not validate .nam file [" + missing.string() + "]: file does not exist.\n" },
        { { "run", input.string(), badWav.string(), out },
          "kestrune-model: Could not load WAV file [" + badWav.string() + "]: it is not a WAV file\n" },
    };
    for (const auto& [args, message] : cases)
    {
        const auto result = runTool (folder, args);
        EXPECT_EQ (result.exitCode, 1) << args[0] << " " << args[1];
        EXPECT_EQ (result.err, message);
        EXPECT_EQ (result.out, "");
    }

    // Command-line mistakes exit with 2 and show the usage.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {
             {}, { "nonsense" }, { "info" }, { "run", input.string(), input.string() }, { "run", input.string(), input.string(), out, "--block", "0" }, { "run", input.string(), input.string(), out, "--rate", "nan" }, { "run", input.string(), input.string(), out, "--frobnicate" } })
    {
        // In turn: no command, an unknown one, info without a file, run without an output, a block
        // of 0, a rate of nan (which the standard number parsers accept, so it needs a check of
        // its own) and an unknown option.
        const auto result = runTool (folder, args);
        EXPECT_EQ (result.exitCode, 2) << (args.empty() ? "" : args.back());
        EXPECT_NE (result.err.find ("usage: kestrune-model"), std::string::npos);
    }

    // Linear is needed here because in.wav has to load as a model before its channel count can be
    // compared with that of the audio.
    if (toolHasLinear())
    {
        // A mono impulse response takes one input channel.
        const auto result = runTool (folder, { "run", input.string(), stereoInput.string(), out });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (result.err, "kestrune-model: the input file " + stereoInput.string() + " has 2 channel(s) but the model "
                                   + input.string() + " takes 1\n");
    }
}

TEST (ModelTool, RunPlaysTheModelAtItsOwnRate)
{
    SKIP_WITHOUT_LINEAR();
    TempFolder folder;

    // A 48 kHz response that delays by exactly 1 ms (48 samples), run over a 44.1 kHz sine: the
    // output keeps the input's rate and length and is the sine 1 ms (44.1 of its samples) later.
    // Run at the wrong rate, the delay would be 48 samples of 44.1 kHz, 0.55 radians off at 1 kHz.
    std::vector<float> delay (49, 0.0f);
    delay[48] = 1.0f;
    testing_support::writeBytes (folder / "delay.wav", testing_support::wavBytes ({ delay }, 48000, 32, true));

    constexpr double pi = 3.14159265358979323846;
    // A positive shift makes the sine later. Each sample is computed from its time in seconds, so
    // the delay need not be a whole number of samples: 1 ms is 44.1 of them at 44100 Hz and 32 at
    // 32000 Hz.
    const auto sine = [&] (double rate, std::size_t frames, double shiftSeconds) {
        std::vector<float> samples (frames);
        for (std::size_t i = 0; i < frames; ++i)
            samples[i] = (float) (0.5 * std::sin (2.0 * pi * 1000.0 * ((double) i / rate - shiftSeconds)));
        return samples;
    };

    for (const auto& [rate, options] : { std::pair { 44100.0, std::vector<std::string> {} },
                                         std::pair { 32000.0, std::vector<std::string> { "--block", "100" } } })
    {
        SCOPED_TRACE (rate);
        const auto frames = (std::size_t) rate / 10;
        testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ sine (rate, frames, 0.0) }, (uint32_t) rate, 32, true));

        std::vector<std::string> args { "run", (folder / "delay.wav").string(), (folder / "in.wav").string(), (folder / "out.wav").string() };
        args.insert (args.end(), options.begin(), options.end());
        const auto result = runTool (folder, args);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        uint32_t outputRate = 0;
        const auto output = testing_support::readWav (folder / "out.wav", &outputRate);
        EXPECT_EQ (outputRate, (uint32_t) rate);
        ASSERT_EQ (output.size(), 1u);
        // The loop below relies on this length. It also shows that going to the model's 48000 Hz
        // and back neither drops nor adds frames.
        ASSERT_EQ (output[0].size(), frames);

        // Away from the start (the delay's silence and the converters' settling) and the end.
        const auto expected = sine (rate, frames, 0.001);
        // The range starts 3 ms in, at frame 132 for 44100 Hz and 96 for 32000 Hz, and stops 64
        // frames short of the end. frames is unsigned, but at 4410 or 3200 the subtraction cannot
        // wrap.
        for (std::size_t i = (std::size_t) (rate * 0.003); i < frames - 64; ++i)
            ASSERT_NEAR (output[0][i], expected[i], 2e-3) << "frame " << i;
    }
}

// Every failure names the file and says what is wrong with it, in words rather than the JSON
// reader's codes: a document's own faults (unknown architecture, unsupported version, values of the
// wrong type, weights that do not fit) come with the file they were found in.
TEST (ModelTool, MessagesSayWhatIsWrongAndWithWhichFile)
{
    TempFolder folder;
    // Gives the path as a string because the same text goes on the command line and into the
    // expected message, which must repeat it exactly.
    const auto path = [&] (const char* name) { return (folder / name).string(); };
    testing_support::writeText (folder / "banana.nam", testing_support::modelDocument ("Banana", {}, { 1.0f }, "0.7.0").dump());
    // The content is a proper WAV file under a .nam name. The loader has to go by the name, fail
    // to parse the document, and then recognise what the bytes are.
    testing_support::writeBytes (folder / "cab.nam", testing_support::wavBytes ({ { 0.5f, 0.25f } }, 48000, 16, false));
    testing_support::writeText (folder / "empty.nam", "");
    testing_support::writeText (folder / "future.nam", testing_support::modelDocument ("Linear", {}, { 1.0f }, "0.9.0").dump());
    testing_support::writeText (folder / "typed.nam",
                                R"({"version": "0.7.0", "architecture": "Linear", "config": {}, "weights": [1, "2"]})");
    // These exist but are folders, so the messages must tell them apart from files that are
    // missing.
    std::filesystem::create_directories (folder / "folder.nam");
    std::filesystem::create_directories (folder / "folder.wav");
    std::filesystem::create_directories (folder / "out-folder.wav");
    testing_support::writeBytes (folder / "ir.wav", testing_support::wavBytes ({ { 0.5f, 0.25f } }, 48000, 16, false));
    testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ { 0.1f, 0.2f } }, 48000, 16, false));
    testing_support::writeText (folder / "notes.wav", "a text file, not audio at all\n");

    // The messages stand without the program's prefix and final newline, which the comparison
    // adds. The folder in the last case is deliberately never created, and its message has to name
    // both the file and that folder.
    const std::pair<std::vector<std::string>, std::string> cases[] {
        { { "info", path ("notes.wav") }, "Could not load WAV impulse response [" + path ("notes.wav") + "]: it is not a WAV file" },
        { { "run", path ("ir.wav"), path ("notes.wav"), path ("out.wav") },
          "Could not load WAV file [" + path ("notes.wav") + "]: it is not a WAV file" },
        { { "info", path ("banana.nam") },
          "Could not load " + path ("banana.nam") + ": No config parser registered for architecture: Banana" },
        { { "info", path ("cab.nam") },
          "Could not parse .nam file [" + path ("cab.nam")
              + "]: not a model document: it is a WAV file (an impulse response is read as one when its name ends in .wav)." },
        { { "info", path ("empty.nam") }, "Could not parse .nam file [" + path ("empty.nam") + "]: not a model document: the file is empty." },
        { { "info", path ("folder.nam") }, "Could not validate .nam file [" + path ("folder.nam") + "]: file could not be read: it is a folder." },
        { { "info", path ("folder.wav") }, "Could not load WAV impulse response [" + path ("folder.wav") + "]: cannot open file: it is a folder" },
        { { "info", path ("future.nam") }, "Could not load " + path ("future.nam") + ": Model config is an unsupported version 0.9.0." },
        { { "info", path ("typed.nam") },
          "Could not load " + path ("typed.nam") + ": not a valid model document: type must be number, but is string" },
        { { "run", path ("ir.wav"), path ("folder.wav"), path ("out.wav") },
          "Could not load WAV file [" + path ("folder.wav") + "]: cannot open file: it is a folder" },
        { { "run", path ("ir.wav"), path ("in.wav"), path ("out-folder.wav") },
          "Could not write WAV file [" + path ("out-folder.wav") + "]: it is a folder" },
        { { "run", path ("ir.wav"), path ("in.wav"), path ("no-such-folder/out.wav") },
          "Could not write WAV file [" + path ("no-such-folder/out.wav") + "]: the folder " + path ("no-such-folder")
              + " does not exist" },
    };
    for (const auto& [args, message] : cases)
    {
        SCOPED_TRACE (args.back());
        const auto result = runTool (folder, args);
        EXPECT_EQ (result.exitCode, 1);
        // All of standard error is compared, so a usage text or a second message after the first
        // would fail the case.
        EXPECT_EQ (result.err, "kestrune-model: " + message + "\n");
        EXPECT_EQ (result.out, "");
    }

    // A rate that is no rate says what the option takes.
    for (const char* rate : { "-5", "0", "fast" })
    {
        const auto result = runTool (folder, { "run", path ("ir.wav"), path ("in.wav"), path ("out.wav"), "--rate", rate });
        EXPECT_EQ (result.exitCode, 2);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the message must come first and the usage must follow, but the rest of the
        // usage text is left open.
        EXPECT_EQ (result.err.rfind ("kestrune-model: --rate takes the rate the input was recorded at, in Hz (for example 44100 or "
                                     "48000), not \""
                                         + std::string (rate) + "\"\nusage: kestrune-model",
                                     0),
                   0u)
            << result.err;
    }
}

// --no-resample runs the model at the input's rate as a host at that rate would: the audio is not
// converted, and a Linear model stated at 44.1 kHz meets a 48 kHz input with its response resampled
// by the runtime, exactly as the runtime's own model reset at 48 kHz plays it.
TEST (ModelTool, RunWithoutResamplingPlaysTheModelAtTheInputRate)
{
    SKIP_WITHOUT_LINEAR();
    TempFolder folder;
    const auto response = testing_support::randomWeights (40, 11, 0.5f);
    auto document = testing_support::modelDocument ("Linear", { { "receptive_field", (int) response.size() }, { "bias", false } },
                                                    response, "0.7.0");
    // This differs from the input's 48000 Hz, which is what makes the response need resampling.
    document["sample_rate"] = 44100;
    testing_support::writeText (folder / "linear.nam", document.dump());
    const auto input = testing_support::randomWeights (3000, 12, 0.8f);
    // Stored as 32-bit samples because the model below is fed the original values directly: the
    // exact comparison holds only if the file keeps them unchanged.
    testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ input }, 48000, 32, true));

    // Neither size divides 3000, so both runs end in a short block: 56 frames after blocks of 64,
    // and 440 after blocks of 512.
    for (const int block : { 64, 512 })
    {
        SCOPED_TRACE (block);
        const auto result = runTool (folder, { "run", (folder / "linear.nam").string(), (folder / "in.wav").string(),
                                               (folder / "out.wav").string(), "--no-resample", "--block", std::to_string (block) });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        uint32_t rate = 0;
        const auto output = testing_support::readWav (folder / "out.wav", &rate);
        EXPECT_EQ (rate, 48000u);

        // The runtime's own model, reset at the input's rate, over the same blocks.
        auto model = nam::get_dsp (document);
        // The model is new for each block size, so no history carries over from the previous pass.
        // The reset comes before any processing because it tells the model the rate it runs at and
        // the largest block it will be given.
        model->ResetAndPrewarm (48000.0, block);
        std::vector<float> expected (input.size());
        for (std::size_t start = 0; start < input.size(); start += (std::size_t) block)
        {
            const int n = (int) std::min<std::size_t> ((std::size_t) block, input.size() - start);
            // process takes pointers to non-const samples, hence the cast. Moving both pointers by
            // start fills expected in place, block by block.
            float* in[] = { const_cast<float*> (input.data()) + start };
            float* out[] = { expected.data() + start };
            model->process (in, out, n);
        }
        ASSERT_EQ (output.size(), 1u);
        // Equality without a margin works because both sides run the same model code with the same
        // rate, reset and block size.
        EXPECT_EQ (output[0], expected);

        // That is the response resampled (44 taps at 48 kHz), not the 40 taps as loaded.
        EXPECT_EQ (model->GetPrewarmSamples(), 44);
        // 40 taps at 44100 Hz last as long as 40 * 48000 / 44100 = 43.5 samples at 48000 Hz, hence
        // the 44 above. asLoaded is what the output would be with the taps applied unchanged; the
        // largest gap between the two must be clearly more than rounding.
        const auto asLoaded = convolve (input, { response })[0];
        double difference = 0.0;
        for (std::size_t i = 0; i < input.size(); ++i)
            difference = std::max (difference, (double) std::abs (output[0][i] - asLoaded[i]));
        EXPECT_GT (difference, 0.05);
    }
}
