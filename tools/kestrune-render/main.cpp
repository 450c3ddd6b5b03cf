// kestrune-render: a small plug-in host for tests and batch renders. It loads a built plug-in (a
// VST3 or LV2 bundle), optionally restores a state and picks a program, sets parameters by ID, runs
// an input WAV file (and MIDI, for instruments) through it block by block, and writes a 32-bit
// float WAV file.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

namespace
{
constexpr const char* usage =
    "usage: kestrune-render PLUGIN IN.wav OUT.wav [options]\n"
    "  PLUGIN            a VST3 bundle (.vst3) or an LV2 bundle (.lv2)\n"
    "  --block N         block size (default 512)\n"
    "  --offline         render offline (the plug-in may wait for file work)\n"
    "  --set ID=VALUE    set a parameter by its ID, in the parameter's own units (repeatable)\n"
    "  --program N       select program N\n"
    "  --state-in FILE   restore the plug-in state from FILE first\n"
    "  --state-out FILE  save the plug-in state to FILE after the render\n"
    "  --midi FILE       play a standard MIDI file along with the input\n"
    "  --tail            render the reported tail after the input\n"
    "  --channels N      input and output channels (default: the input file's, at most 2)\n"
    "Prints 'latency: N' (samples) and 'tail: S' (seconds) on standard output.\n";

struct Options
{
    juce::File plugin, input, output, stateIn, stateOut, midi;
    int block = 512;
    int channels = 0;
    bool offline = false;
    bool renderTail = false;
    std::optional<int> program;
    std::vector<std::pair<juce::String, juce::String>> settings;
};

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "kestrune-render: " << message << std::endl;
    std::exit (1);
}

juce::File fileArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto next = [&]() -> juce::String {
            if (i + 1 >= args.size())
                fail (arg + " needs a value");
            return args[++i];
        };

        if (arg == "--block")
            options.block = next().getIntValue();
        else if (arg == "--offline")
            options.offline = true;
        else if (arg == "--tail")
            options.renderTail = true;
        else if (arg == "--channels")
            options.channels = next().getIntValue();
        else if (arg == "--program")
            options.program = next().getIntValue();
        else if (arg == "--state-in")
            options.stateIn = fileArgument (next());
        else if (arg == "--state-out")
            options.stateOut = fileArgument (next());
        else if (arg == "--midi")
            options.midi = fileArgument (next());
        else if (arg == "--set")
        {
            const auto setting = next();
            if (! setting.containsChar ('='))
                fail ("--set needs ID=VALUE, got " + setting);
            options.settings.emplace_back (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                           setting.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            std::exit (0);
        }
        else if (arg.startsWith ("--"))
            fail ("unknown option " + arg + "\n" + usage);
        else
            positional.add (arg);
    }

    if (positional.size() != 3)
        fail (juce::String ("expected PLUGIN IN.wav OUT.wav\n") + usage);

    options.plugin = fileArgument (positional[0]);
    options.input = fileArgument (positional[1]);
    options.output = fileArgument (positional[2]);

    if (options.block < 1 || options.block > 1 << 16)
        fail ("--block must be between 1 and 65536");
    if (options.channels < 0 || options.channels > 2)
        fail ("--channels must be 1 or 2");

    return options;
}

/** Whether a hosted parameter is the one a plug-in declared under `id`. VST3 hosts see a hash of
    the ID (the framework's wrapper turns IDs into 31-bit numbers); LV2 hosts see a URI or symbol
    that ends in it. */
bool parameterMatches (juce::AudioProcessorParameter& parameter, const juce::String& id)
{
    const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter);
    const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter);
    const auto hostedId = hosted != nullptr ? hosted->getParameterID()
                                            : ranged != nullptr ? ranged->getParameterID() : juce::String();

    if (hostedId == id)
        return true;

    const auto vst3Id = (juce::uint32) id.hashCode() & 0x7fffffffu;
    if (hostedId == juce::String (vst3Id))
        return true;

    for (const char* separator : { ":", "#", "/" })
        if (hostedId.endsWith (separator + id))
            return true;

    return false;
}

void setParameter (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& text)
{
    for (auto* parameter : instance.getParameters())
    {
        if (parameterMatches (*parameter, id))
        {
            // Switches take on/off words or numbers; hosts differ in which of them they parse.
            const auto lower = text.toLowerCase();
            const float normalised = parameter->isBoolean()
                                         ? ((lower == "on" || lower == "true" || lower == "yes" || text.getFloatValue() >= 0.5f) ? 1.0f : 0.0f)
                                         : juce::jlimit (0.0f, 1.0f, parameter->getValueForText (text));
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
            std::cerr << "set " << id << " = " << parameter->getText (normalised, 64) << std::endl;
            return;
        }
    }

    juce::StringArray known;
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            known.add (hosted->getParameterID() + " (" + hosted->getName (64) + ")");

    fail ("no parameter with the ID " + id + "; the plug-in has: " + known.joinIntoString (", "));
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats, const juce::File& bundle,
                                                       double rate, int block)
{
    if (! bundle.exists())
        fail ("plug-in not found: " + bundle.getFullPathName());

    juce::String lastError = "no plug-in format recognises " + bundle.getFullPathName();

    for (auto* format : formats.getFormats())
    {
        // LV2 plug-ins are known by URI, found by searching the folders that hold bundles.
        juce::StringArray identifiers;
        if (format->getName() == "LV2" && bundle.hasFileExtension ("lv2"))
            identifiers = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()),
                                                         false, false);
        else if (format->fileMightContainThisPluginType (bundle.getFullPathName()))
            identifiers.add (bundle.getFullPathName());

        juce::OwnedArray<juce::PluginDescription> found;
        for (const auto& identifier : identifiers)
            format->findAllTypesForFile (found, identifier);

        for (auto* description : found)
        {
            juce::String error;
            if (auto instance = formats.createPluginInstance (*description, rate, block, error))
                return instance;
            lastError = error;
        }
    }

    fail ("could not load the plug-in: " + lastError);
}

/** Writes interleaved 32-bit float samples with a plain 44-byte header. */
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = (juce::uint32) audio.getNumChannels();
    const auto frames = (juce::uint32) audio.getNumSamples();
    const juce::uint32 dataBytes = channels * frames * 4;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) ((juce::uint32) rate * channels * 4));
    out.writeShort ((short) (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    for (juce::uint32 i = 0; i < frames; ++i)
        for (juce::uint32 ch = 0; ch < channels; ++ch)
            out.writeFloat (audio.getSample ((int) ch, (int) i));

    file.getParentDirectory().createDirectory();
    return file.replaceWithData (out.getData(), out.getDataSize());
}

juce::MidiMessageSequence readMidi (const juce::File& file, double rate)
{
    juce::MidiMessageSequence sequence;
    if (file == juce::File())
        return sequence;

    juce::FileInputStream stream (file);
    juce::MidiFile midiFile;
    if (! stream.openedOk() || ! midiFile.readFrom (stream))
        fail ("could not read the MIDI file " + file.getFullPathName());

    midiFile.convertTimestampTicksToSeconds();
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        sequence.addSequence (*midiFile.getTrack (t), 0.0);

    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        auto& message = sequence.getEventPointer (i)->message;
        message.setTimeStamp (std::round (message.getTimeStamp() * rate));
    }
    sequence.sort();
    return sequence;
}

int run (const Options& options)
{
    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats.createReaderFor (options.input));
    if (reader == nullptr)
        fail ("could not read the input file " + options.input.getFullPathName());

    const double rate = reader->sampleRate;
    const auto inputFrames = (int) reader->lengthInSamples;
    const int channels = options.channels > 0 ? options.channels : (int) juce::jlimit (1u, 2u, reader->numChannels);

    juce::AudioBuffer<float> input ((int) reader->numChannels, inputFrames);
    reader->read (&input, 0, inputFrames, 0, true, true);
    reader.reset();

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    auto instance = loadPlugin (formats, options.plugin, rate, options.block);

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    if (instance->getBusCount (true) > 0)
        layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! instance->setBusesLayout (layout))
        std::cerr << "the plug-in refused " << set.getDescription() << "; using its own layout" << std::endl;

    const auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (50); };

    if (options.stateIn != juce::File())
    {
        juce::MemoryBlock state;
        if (! options.stateIn.loadFileAsData (state))
            fail ("could not read the state file " + options.stateIn.getFullPathName());
        instance->setStateInformation (state.getData(), (int) state.getSize());
        pump();
    }

    if (options.program.has_value())
    {
        if (*options.program < 0 || *options.program >= instance->getNumPrograms())
            fail ("the plug-in has no program " + juce::String (*options.program));
        instance->setCurrentProgram (*options.program);
        pump(); // programs may be applied asynchronously on the message thread
    }

    for (const auto& [id, value] : options.settings)
        setParameter (*instance, id, value);

    instance->setNonRealtime (options.offline);
    instance->prepareToPlay (rate, options.block);
    pump();

    const int latency = instance->getLatencySamples();
    const double tail = instance->getTailLengthSeconds();
    std::cout << "latency: " << latency << std::endl;
    std::cout << "tail: " << tail << std::endl;

    const int tailFrames = options.renderTail && std::isfinite (tail) ? (int) std::ceil (juce::jlimit (0.0, 60.0, tail) * rate) : 0;
    const int totalFrames = inputFrames + tailFrames;
    const int bufferChannels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    const int outChannels = std::max (1, instance->getTotalNumOutputChannels());

    juce::AudioBuffer<float> output (outChannels, totalFrames);
    juce::AudioBuffer<float> block (std::max (1, bufferChannels), options.block);
    const auto midiEvents = readMidi (options.midi, rate);
    int nextMidiEvent = 0;
    juce::MidiBuffer midi;

    const bool showProgress = totalFrames > 30 * rate;
    int lastPercent = -1;

    for (int start = 0; start < totalFrames; start += options.block)
    {
        const int n = std::min (options.block, totalFrames - start);
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();

        for (int ch = 0; ch < instance->getTotalNumInputChannels(); ++ch)
        {
            const int source = input.getNumChannels() == 1 ? 0 : std::min (ch, input.getNumChannels() - 1);
            const int available = std::max (0, std::min (n, inputFrames - start));
            if (available > 0)
                block.copyFrom (ch, 0, input, source, start, available);
        }

        midi.clear();
        for (; nextMidiEvent < midiEvents.getNumEvents(); ++nextMidiEvent)
        {
            const auto& message = midiEvents.getEventPointer (nextMidiEvent)->message;
            const auto at = (int) message.getTimeStamp();
            if (at >= start + n)
                break;
            midi.addEvent (message, std::max (0, at - start));
        }

        instance->processBlock (block, midi);

        for (int ch = 0; ch < outChannels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);

        if (showProgress)
        {
            const int percent = (int) (100.0 * (start + n) / totalFrames);
            if (percent / 10 != lastPercent / 10)
                std::cerr << "rendering: " << percent << "%" << std::endl;
            lastPercent = percent;
        }
    }

    instance->releaseResources();

    if (! writeFloatWav (options.output, output, rate))
        fail ("could not write " + options.output.getFullPathName());

    if (options.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        options.stateOut.getParentDirectory().createDirectory();
        if (! options.stateOut.replaceWithData (state.getData(), state.getSize()))
            fail ("could not write the state file " + options.stateOut.getFullPathName());
    }

    instance.reset();
    pump();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (parseArguments (args));
}
