// kestrune-model: inspects model documents and runs audio files through models outside the plug-in.
//
//   kestrune-model info MODEL
//   kestrune-model run MODEL IN.wav OUT.wav [--rate R] [--block N] [--no-prewarm] [--no-resample]
//   kestrune-model architectures
//
// `run` plays a model at its own rate: the input is resampled to the rate the model states and the
// output back to the input's rate, with the effect's own resampler. With --no-resample the model
// runs at the input's rate instead, as a host at that rate runs it. Failures print
// "kestrune-model: " and a message naming the file and what is wrong with it on stderr and exit
// with 1; a malformed command line exits with 2.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "amp/dsp/SincResampler.h"
#include "nam/get_dsp.h"
#include "nam/registry.h"
#include "nam/wav_ir.h"
#include "io/OutputFile.h"
#include "tools/common/WavWriter.h"

namespace
{
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "usage: kestrune-model info MODEL\n"
    "       kestrune-model run MODEL IN.wav OUT.wav [--rate R] [--block N] [--no-prewarm]\n"
    "                          [--no-resample]\n"
    "       kestrune-model architectures\n"
    "       kestrune-model --help | --version\n";

constexpr const char* kHelp =
    "  info            print the architecture, version, channel counts, expected sample rate,\n"
    "                  prewarm length and weight count of a .nam document or impulse-response WAV\n"
    "  run             process a WAV file through the model and write a 32-bit float WAV file at\n"
    "                  the input's rate. The model plays at its own rate: when the input's rate\n"
    "                  differs from the rate the model states (its expected_sample_rate), the\n"
    "                  input is resampled to the model's rate and the output back to the input's,\n"
    "                  with the effect's own resampler (64-tap windowed sinc). A model that states\n"
    "                  no rate runs at the input's rate.\n"
    "    --rate R      take the input's samples as recorded at R Hz instead of the rate in its\n"
    "                  header (the output is written at R)\n"
    "    --block N     block size, 1 to 1048576 (default 512)\n"
    "    --no-prewarm  start from silence instead of prewarming the model\n"
    "    --no-resample run the model at the input's rate, as a host running at that rate does:\n"
    "                  the audio is not converted and the runtime handles the rate itself (a\n"
    "                  Linear model resamples its impulse response to the input's rate; other\n"
    "                  models run unchanged, and a condition model is never reset)\n"
    "  architectures   list the architectures the runtime knows\n"
    "Exits with 1 when a file cannot be used, with 2 on a malformed command line.\n";

/** The WAV reader's words for a file that is no WAV file at all, said as a user would. */
std::string plainWords (std::string message)
{
    for (const char* header : { "]: expected RIFF/WAVE", "]: missing RIFF/WAVE header" })
        if (const auto at = message.rfind (header); at != std::string::npos && at + std::strlen (header) == message.size())
            message.replace (at + 3, std::string::npos, "it is not a WAV file");
    return message;
}

/** Shortest text that reads back as the same double: 48000, -1, 44100.5. */
std::string formatNumber (double value)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value);
    return std::string (text, result.ptr);
}

double parseRate (const std::string& text)
{
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end || ! std::isfinite (value) || value < 1.0
        || value > 4294967295.0)
        throw UsageError ("--rate takes the rate the input was recorded at, in Hz (for example 44100 or 48000), not \""
                          + text + "\"");
    return value;
}

int parseBlock (const std::string& text)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end || value < 1 || value > (1 << 20))
        throw UsageError ("--block needs a block size between 1 and 1048576, not \"" + text + "\"");
    return value;
}

void writeFloatWav (const std::string& path, const std::vector<float>& samples, int channels, std::size_t frames,
                    uint32_t sampleRate)
{
    std::vector<const float*> channelData;
    for (int c = 0; c < channels; ++c)
        channelData.push_back (samples.data() + (std::size_t) c * frames);

    std::vector<uint8_t> bytes;
    try
    {
        bytes = wav::encode (channelData, frames, sampleRate, wav::SampleFormat::float32);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error ("Could not write WAV file [" + path + "]: " + e.what());
    }

    const auto problem = OutputFile::writeWhole (path, bytes.data(), bytes.size(), {}, OutputFile::Folders::mustExist);
    if (! problem.empty())
        throw std::runtime_error ("Could not write WAV file [" + path + "]: " + problem);
}

/** Refuses, before any work is done, an output path no file can be written to, or one that is the
    model or the input. */
void checkOutputPath (const std::string& path, const std::vector<TakenFile>& taken)
{
    std::error_code error;
    if (std::filesystem::is_directory (path, error))
        throw std::runtime_error ("Could not write WAV file [" + path + "]: it is a folder");
    const auto parent = std::filesystem::absolute (path, error).parent_path();
    if (! std::filesystem::is_directory (parent, error))
        throw std::runtime_error ("Could not write WAV file [" + path + "]: the folder " + parent.string() + " does not exist");
    const auto check = OutputFile::check (path, taken);
    if (! check.ok())
        throw std::runtime_error ("Could not write WAV file [" + path + "]: " + check.describe());
}

/** Channel-major samples converted from one rate to another, channel by channel, aligned in time
    (the converter's look-ahead is flushed with silence). The result has `outFrames` frames, by
    default the input's duration at the new rate. */
std::vector<float> resampleChannels (const std::vector<float>& samples, int channels, std::size_t frames, double fromRate,
                                     double toRate, int block, std::size_t outFrames = 0)
{
    if (outFrames == 0)
        outFrames = (std::size_t) std::ceil ((double) frames * toRate / fromRate);

    const std::vector<float> flush ((std::size_t) SincResampler::numTaps, 0.0f);
    std::vector<float> result ((std::size_t) channels * outFrames, 0.0f);
    // One call emits up to its own input plus the look-ahead it held back.
    std::vector<float> chunk ((std::size_t) std::ceil ((double) (std::max (block, SincResampler::numTaps) + 2 * SincResampler::numTaps) * toRate / fromRate) + 8);

    for (int c = 0; c < channels; ++c)
    {
        SincResampler resampler;
        resampler.prepare (fromRate, toRate, block);
        const float* source = samples.data() + (std::size_t) c * frames;
        float* dest = result.data() + (std::size_t) c * outFrames;
        std::size_t written = 0;

        const auto push = [&] (const float* in, int n) {
            const int made = resampler.process (in, n, chunk.data());
            const auto kept = std::min ((std::size_t) made, outFrames - written);
            std::copy_n (chunk.data(), kept, dest + written);
            written += kept;
        };

        for (std::size_t start = 0; start < frames; start += (std::size_t) block)
            push (source + start, (int) std::min ((std::size_t) block, frames - start));
        while (written < outFrames)
            push (flush.data(), (int) flush.size());
    }

    return result;
}

/** Loads a model file. The loader names the file in what it reports about the file itself; what
    it reports about the document's contents (an unknown architecture, an unsupported version, a
    value of the wrong type, weights that do not fit) is said here with the file it came from. */
std::unique_ptr<nam::DSP> loadModel (const std::string& path, nam::dspData& data)
{
    try
    {
        return nam::get_dsp (std::filesystem::path (path), data);
    }
    catch (const nlohmann::json::exception& e)
    {
        // The JSON reader's text starts with its own tag ("[json.exception.type_error.302] ").
        std::string reason = e.what();
        if (! reason.empty() && reason.front() == '[')
            if (const auto end = reason.find ("] "); end != std::string::npos)
                reason.erase (0, end + 2);
        throw std::runtime_error ("Could not load " + path + ": not a valid model document: " + reason);
    }
    catch (const std::exception& e)
    {
        const std::string message = e.what();
        if (message.find ("[" + path + "]") != std::string::npos)
            throw;
        throw std::runtime_error ("Could not load " + path + ": " + message);
    }
}

int info (const std::vector<std::string>& args)
{
    if (args.size() != 1)
        throw UsageError ("info takes one model file");

    nam::dspData data;
    const auto model = loadModel (args[0], data);

    std::cout << "architecture: " << data.architecture << "\n"
              << "version: " << data.version << "\n"
              << "inputs: " << model->GetNumInputChannels() << "\n"
              << "outputs: " << model->GetNumOutputChannels() << "\n"
              << "expected_sample_rate: " << formatNumber (model->GetExpectedSampleRate()) << "\n"
              << "prewarm_samples: " << model->GetPrewarmSamples() << "\n"
              << "weights: " << data.weights.size() << "\n";
    return 0;
}

int run (const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    std::optional<double> rate;
    int block = 512;
    bool prewarm = true;
    bool convertRate = true;

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--rate" || arg == "--block")
        {
            if (i + 1 == args.size())
                throw UsageError (arg + " needs a value");
            if (arg == "--rate")
                rate = parseRate (args[++i]);
            else
                block = parseBlock (args[++i]);
        }
        else if (arg == "--no-prewarm")
        {
            prewarm = false;
        }
        else if (arg == "--no-resample")
        {
            convertRate = false;
        }
        else if (arg.size() > 2 && arg.compare (0, 2, "--") == 0)
        {
            throw UsageError ("unknown option " + arg);
        }
        else
        {
            files.push_back (arg);
        }
    }

    if (files.size() != 3)
        throw UsageError ("run takes a model, an input and an output file");
    checkOutputPath (files[2], { { files[0], "the model" }, { files[1], "the input file" } });

    nam::dspData data;
    auto model = loadModel (files[0], data);

    double inputRate = 0.0;
    int inputChannels = 0;
    auto input = nam::detail::load_wav_audio (std::filesystem::path (files[1]), inputRate, inputChannels);
    std::size_t frames = input.size() / (std::size_t) inputChannels;

    if (inputChannels != model->GetNumInputChannels())
        throw std::runtime_error ("the input file " + files[1] + " has " + std::to_string (inputChannels)
                                  + " channel(s) but the model " + files[0] + " takes "
                                  + std::to_string (model->GetNumInputChannels()));

    const double fileRate = rate.value_or (inputRate);
    const double modelRate = model->GetExpectedSampleRate();
    const bool resampling = convertRate && modelRate > 0.0 && std::abs (modelRate - fileRate) >= 0.5;
    const double processingRate = resampling ? modelRate : fileRate;
    const std::size_t fileFrames = frames;
    if (resampling)
    {
        input = resampleChannels (input, inputChannels, frames, fileRate, modelRate, block);
        frames = input.size() / (std::size_t) inputChannels;
    }

    if (prewarm)
    {
        model->ResetAndPrewarm (processingRate, block);
    }
    else
    {
        model->SetPrewarmOnReset (false);
        model->Reset (processingRate, block);
    }

    const int outputChannels = model->GetNumOutputChannels();
    std::vector<float> output ((std::size_t) outputChannels * frames, 0.0f);
    std::vector<float*> inputPointers ((std::size_t) inputChannels);
    std::vector<float*> outputPointers ((std::size_t) outputChannels);

    for (std::size_t start = 0; start < frames; start += (std::size_t) block)
    {
        const int count = (int) std::min<std::size_t> ((std::size_t) block, frames - start);
        for (int c = 0; c < inputChannels; ++c)
            inputPointers[(std::size_t) c] = input.data() + (std::size_t) c * frames + start;
        for (int c = 0; c < outputChannels; ++c)
            outputPointers[(std::size_t) c] = output.data() + (std::size_t) c * frames + start;
        model->process (inputPointers.data(), outputPointers.data(), count);
    }

    if (resampling)
        output = resampleChannels (output, outputChannels, frames, modelRate, fileRate, block, fileFrames);

    writeFloatWav (files[2], output, outputChannels, fileFrames, (uint32_t) std::llround (fileRate));
    return 0;
}

int architectures (const std::vector<std::string>& args)
{
    if (! args.empty())
        throw UsageError ("architectures takes no arguments");
    for (const auto& name : nam::ConfigParserRegistry::instance().names())
        std::cout << name << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << kUsage;
        return 2;
    }

    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help")
    {
        std::cout << kUsage << kHelp;
        return 0;
    }
    if (command == "--version")
    {
        std::cout << "kestrune-model " << KESTRUNE_VERSION << "\n";
        return 0;
    }
    const std::vector<std::string> args (argv + 2, argv + argc);
    // A tool ended by Ctrl-C, a kill or a closed terminal leaves no hidden file behind.
    removeUnfinishedOutputsOnSignals();

    try
    {
        if (command == "info")
            return info (args);
        if (command == "run")
            return run (args);
        if (command == "architectures")
            return architectures (args);
        throw UsageError ("unknown command " + command);
    }
    catch (const UsageError& e)
    {
        std::cerr << "kestrune-model: " << e.what() << "\n"
                  << kUsage;
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "kestrune-model: " << plainWords (e.what()) << "\n";
        return 1;
    }
    catch (...)
    {
        std::cerr << "kestrune-model: unknown error\n";
        return 1;
    }
}
