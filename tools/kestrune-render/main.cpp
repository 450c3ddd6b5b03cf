// kestrune-render: a small plug-in host for tests and batch renders. It loads a built plug-in (a
// VST3 or LV2 bundle), optionally restores a state and picks a program, sets parameters by ID, plays
// an input WAV file and MIDI (a Standard MIDI File, notes from the command line) through it block by
// block with its tail, writes a 32-bit float WAV file, and can save a picture of its editor. It
// renders offline unless asked to play in real time, and says so when what it wrote is silent.

#include <cstring>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#include "EditorSnapshot.h"
#include "NoteList.h"
#include "ParameterTable.h"
#include "PluginLoader.h"
#include "ProgramList.h"
#include "RenderFailure.h"
#include "RenderOptions.h"

#include "tools/common/WavWriter.h"
#include "ui/Utf8Text.h"

namespace
{
juce::File fileArgument (const std::string& text)
{
    return text.empty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (text.c_str()));
}

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

/** -120 dBFS: below it a render counts as silent. */
constexpr float silenceLevel = 1.0e-6f;

/** Refuses, before anything is rendered, a file the render could not write at its end: a folder of
    that name, a path through a file, a folder without write permission. */
void checkWritable (const juce::File& file, const std::string& what)
{
    if (file.isDirectory())
        fail ("cannot write the " + what + " " + pathOf (file) + ": it is a folder");

    auto folder = file.getParentDirectory();
    while (! folder.exists() && folder != folder.getParentDirectory())
        folder = folder.getParentDirectory();
    if (! folder.isDirectory())
        fail ("cannot write the " + what + " " + pathOf (file) + ": " + pathOf (folder) + " is a file, not a folder");
    if (file.exists() ? ! file.hasWriteAccess() : ! folder.hasWriteAccess())
        fail ("cannot write the " + what + " " + pathOf (file) + ": no permission to write "
              + (file.exists() ? std::string ("it") : "in " + pathOf (folder)));
}

/** The framework's VST3 hosting hands these to the plug-in as parameter changes at the start of the
    block they fall in; a block starting on each of them keeps them on their samples. */
bool arrivesAtBlockStart (const juce::MidiMessage& message)
{
    return message.isController() || message.isPitchWheel() || message.isChannelPressure();
}

void pump (int milliseconds = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

void listPlugin (juce::AudioPluginInstance& instance, const juce::File& bundle)
{
    const ParameterTable parameters (instance);
    std::cout << "plug-in: " << instance.getName() << "\n"
              << "parameters (ID, name, accepted values, default):\n"
              << parameters.describe();

    const ProgramList programs (instance, bundle);
    std::cout << "programs (--program N):" << (programs.size() == 0 ? " none" : "") << "\n";
    for (int i = 0; i < programs.size(); ++i)
        std::cout << "  " << i << "\t" << programs.name (i) << "\n";
}

void selectProgram (juce::AudioPluginInstance& instance, const juce::File& bundle, const std::string& text)
{
    ProgramList programs (instance, bundle);
    const int count = programs.size();
    int program = -1;
    if (! parseInteger (text, program) || program < 0 || program >= count)
    {
        if (count <= 1)
            refuse ("--program " + text + ": the plug-in has no programs to choose from");
        refuse ("--program " + text + ": the plug-in's programs are numbered 0 to " + std::to_string (count - 1) + " (see --list)");
    }
    programs.select (program);
    pump(); // programs may be applied asynchronously on the message thread
    ParameterTable (instance).adoptPluginValues (instance);
}

int run (const RenderOptions& options)
{
    // What the render writes is checked before anything is loaded or played.
    if (! options.output.empty())
        checkWritable (fileArgument (options.output), "output");
    if (! options.stateOut.empty())
        checkWritable (fileArgument (options.stateOut), "state file");
    if (! options.screenshot.empty())
        checkWritable (fileArgument (options.screenshot), "picture");

    const auto inputFile = fileArgument (options.input);
    juce::AudioBuffer<float> input;
    double rate = options.rate.value_or (48000.0);

    if (inputFile != juce::File())
    {
        if (! inputFile.existsAsFile())
            fail ("the input file " + pathOf (inputFile) + " does not exist or is not a file");
        juce::AudioFormatManager audioFormats;
        audioFormats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (audioFormats.createReaderFor (inputFile));
        if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples > std::numeric_limits<int>::max() / 2
            || ! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
            fail ("could not read the input file " + pathOf (inputFile) + " (a WAV, AIFF, FLAC or Ogg Vorbis file)");
        rate = reader->sampleRate;
        input.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&input, 0, input.getNumSamples(), 0, true, true);
    }

    const int channels = options.channels > 0 ? options.channels : inputFile == juce::File() ? 2
                                                                                             : std::min (2, input.getNumChannels());

    juce::AudioPluginFormatManager formats;
    addHostFormats (formats);
    const auto bundle = fileArgument (options.plugin);
    auto instance = loadPlugin (formats, bundle, options.uri, rate, options.block);

    if (options.list)
    {
        listPlugin (*instance, bundle);
        return 0;
    }

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    if (instance->getBusCount (true) > 0)
        layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! instance->setBusesLayout (layout))
        std::cerr << "kestrune-render: the plug-in refused " << set.getDescription() << "; using its own layout" << std::endl;

    if (! options.stateIn.empty())
    {
        const auto stateFile = fileArgument (options.stateIn);
        juce::MemoryBlock state;
        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (state))
            fail ("could not read the state file " + pathOf (stateFile));
        instance->setStateInformation (state.getData(), (int) state.getSize());
        pump();
    }

    if (options.program.has_value())
        selectProgram (*instance, bundle, *options.program);

    if (! options.settings.empty())
    {
        const ParameterTable parameters (*instance);
        for (const auto& [id, value] : options.settings)
        {
            const auto shown = parameters.set (id, value);
            std::cerr << "set " << id << " = " << shown << std::endl;
        }
    }

    const auto midiEvents = buildMidiSequence (options.notes, pathOf (fileArgument (options.midi)), rate);

    // Offline the plug-in finishes its file work (an instrument's samples, a cabinet) before it
    // plays; in real time it plays what it has, as in a live host.
    instance->setNonRealtime (! options.realtime);
    instance->prepareToPlay (rate, options.block);
    pump();

    const int latency = instance->getLatencySamples();
    const double tail = instance->getTailLengthSeconds();
    std::cout << "latency: " << latency << std::endl;
    std::cout << "tail: " << tail << std::endl;

    const int inputFrames = input.getNumSamples();
    const double midiEnd = midiEvents.getNumEvents() > 0 ? midiEvents.getEndTime() + 1.0 : 0.0;
    const int playedFrames = options.lengthSeconds.has_value() ? (int) std::llround (*options.lengthSeconds * rate)
                             : inputFile != juce::File()       ? inputFrames
                                                               : (int) midiEnd;
    const bool withTail = options.renderTail || inputFile == juce::File();
    const int tailFrames = withTail && std::isfinite (tail) ? (int) std::ceil (juce::jlimit (0.0, 60.0, tail) * rate) : 0;
    const int totalFrames = playedFrames + tailFrames;
    const int bufferChannels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    const int outChannels = std::max (1, instance->getTotalNumOutputChannels());

    std::unique_ptr<EditorSnapshot> snapshot;
    if (! options.screenshot.empty())
        snapshot = std::make_unique<EditorSnapshot> (*instance, options.editorWidth);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    bool pictureTaken = false;
    const auto takePicture = [&] {
        const auto bounds = snapshot->getBounds();
        std::cout << "editor: " << bounds.getWidth() << "x" << bounds.getHeight() << std::endl;
        if (options.editorWidth > 0 && bounds.getWidth() != options.editorWidth)
            std::cerr << "kestrune-render: the editor keeps a width of " << bounds.getWidth() << " pixels (asked for "
                      << options.editorWidth << ")" << std::endl;
        snapshot->save (fileArgument (options.screenshot));
        pictureTaken = true;
    };

    juce::AudioBuffer<float> output;
    try
    {
        output.setSize (outChannels, totalFrames);
    }
    catch (const std::bad_alloc&)
    {
        fail ("not enough memory for " + std::to_string (totalFrames) + " frames of " + std::to_string (outChannels)
              + "-channel output");
    }
    juce::AudioBuffer<float> block (std::max (1, bufferChannels), options.block);
    int nextMidiEvent = 0, nextProgramCheck = 0;
    juce::MidiBuffer midi;

    const bool showProgress = totalFrames > 30 * rate;
    int lastPercent = -1;

    ProgramList programs (*instance, bundle);
    for (int start = 0; start < totalFrames;)
    {
        if (snapshot != nullptr || options.realtime)
        {
            // Played at the pace of the audio; with the editor open it runs as in a live host.
            const double playedMs = 1000.0 * start / rate;
            for (double now = juce::Time::getMillisecondCounterHiRes() - started; now < playedMs;
                 now = juce::Time::getMillisecondCounterHiRes() - started)
                pump (std::max (1, (int) (playedMs - now)));
            if (snapshot != nullptr && ! pictureTaken && playedMs >= options.screenshotAfterMs)
                takePicture();
        }

        // A program change in the MIDI is the host's: it selects the plug-in's program where it
        // stands, at the start of the block it falls in (a block ends before each one), ahead of
        // the other events on that sample, and lets the message thread apply it as a host would.
        int n = std::min (options.block, totalFrames - start);
        for (; nextProgramCheck < midiEvents.getNumEvents(); ++nextProgramCheck)
        {
            const auto& message = midiEvents.getEventPointer (nextProgramCheck)->message;
            if ((int) message.getTimeStamp() > start)
                break;
            if (message.isProgramChange() && juce::isPositiveAndBelow (message.getProgramChangeNumber(), programs.size()))
            {
                programs.select (message.getProgramChangeNumber());
                pump();
                ParameterTable (*instance).adoptPluginValues (*instance);
            }
        }
        // Controllers and the pitch wheel start a block of their own, as a sample-accurate host
        // delivers them, so that a render does not depend on the block size.
        for (int e = nextMidiEvent; e < midiEvents.getNumEvents(); ++e)
        {
            const auto& message = midiEvents.getEventPointer (e)->message;
            const auto at = (int) message.getTimeStamp();
            if (at >= start + n)
                break;
            if ((message.isProgramChange() || arrivesAtBlockStart (message)) && at > start)
            {
                n = at - start;
                break;
            }
        }
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();

        for (int ch = 0; ch < instance->getTotalNumInputChannels() && input.getNumChannels() > 0; ++ch)
        {
            const int source = std::min (ch, input.getNumChannels() - 1);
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
            if (! message.isProgramChange())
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
        start += n;
    }

    if (snapshot != nullptr && ! pictureTaken)
    {
        while (juce::Time::getMillisecondCounterHiRes() - started < options.screenshotAfterMs)
            pump (10);
        takePicture();
    }
    snapshot.reset();

    instance->releaseResources();

    if (! options.output.empty())
    {
        const auto outputFile = fileArgument (options.output);
        std::vector<const float*> channelData;
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            channelData.push_back (output.getReadPointer (ch));
        try
        {
            wav::write (pathOf (outputFile), channelData, (std::size_t) output.getNumSamples(), (uint32_t) rate,
                        wav::SampleFormat::float32);
        }
        catch (const std::runtime_error& e)
        {
            fail (e.what());
        }

        if (totalFrames > 0 && output.getMagnitude (0, totalFrames) < silenceLevel)
            std::cerr << "kestrune-render: warning: " << pathOf (outputFile) << " is silent (no sample above -120 dBFS)"
                      << (options.realtime ? "; in real time the plug-in may still have been loading its files" : "")
                      << std::endl;
    }

    if (! options.stateOut.empty())
    {
        const auto stateFile = fileArgument (options.stateOut);
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        stateFile.getParentDirectory().createDirectory();
        if (! stateFile.replaceWithData (state.getData(), state.getSize()))
            fail ("could not write the state file " + pathOf (stateFile));
    }

    instance.reset();
    pump();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        // The framework's text classes must never see bytes that are not UTF-8.
        if (! utf8text::isValid (argv[i], std::strlen (argv[i])))
        {
            std::cerr << "kestrune-render: argument " << i << " is not UTF-8 text" << std::endl;
            return 2;
        }
        args.emplace_back (argv[i]);
    }

    try
    {
        RenderOptions options;
        switch (parseRenderOptions (args, options))
        {
            case Request::help:
                std::cout << renderUsage;
                return 0;
            case Request::version:
                std::cout << "kestrune-render " << KESTRUNE_VERSION << std::endl;
                return 0;
            case Request::render:
                break;
        }

        juce::ScopedJuceInitialiser_GUI framework;
        return run (options);
    }
    catch (const RenderFailure& failure)
    {
        std::cerr << "kestrune-render: " << failure.what() << std::endl;
        if (failure.showUsage == ShowUsage::yes)
            std::cerr << renderUsage;
        return failure.exitCode;
    }
    catch (const std::exception& e)
    {
        std::cerr << "kestrune-render: " << e.what() << std::endl;
        return 1;
    }
}
