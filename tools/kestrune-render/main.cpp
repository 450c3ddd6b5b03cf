// kestrune-render: a small plug-in host for tests and batch renders. It loads a built plug-in (a
// VST3 or LV2 bundle), optionally restores a state and picks a program, sets parameters by ID, plays
// an input WAV file and MIDI (a Standard MIDI File, notes from the command line) through it block by
// block with its tail, writes a 32-bit float WAV file block by block as it renders, and can save a
// picture of its editor. It renders offline unless asked to play in real time, and says so when what
// it wrote is silent. It never writes over its input, nor over an audio file it was given alone.
// Every file it reads is opened through io/InputFile, and every file it writes goes through
// io/OutputFile: an output never replaces a file the render reads or another of its outputs, and a
// render that fails or is ended by a signal leaves the files as they were.

#include <cstring>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <memory>
#include <optional>

#include "EditorSnapshot.h"
#include "HostState.h"
#include "NoteList.h"
#include "HostedParameters.h"
#include "PluginLoader.h"
#include "ProgramList.h"
#include "RenderFailure.h"
#include "RenderOptions.h"

#include "tools/common/WavWriter.h"
#include "io/AudioFile.h"
#include "plugin/Library.h"
#include "io/OutputFile.h"
#include "io/Utf8Text.h"
#include "io/XmlReader.h"

namespace
{
/** Inputs larger than a WAV file can be are not opened. */
constexpr std::uint64_t maxInputBytes = (1ull << 32) + 8;

juce::File fileArgument (const std::string& text)
{
    return text.empty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (text.c_str()));
}

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

[[noreturn]] void refuseOverAudio (const RenderOptions& options)
{
    refuse ("the output " + options.output + " is an audio file already there, and a render with one file writes over it; "
            + "to play it through the plug-in, name an output after it (PLUGIN IN.wav OUT.wav), or add --overwrite to replace it");
}

/** -120 dBFS: below it a render counts as silent. */
constexpr float silenceLevel = 1.0e-6f;

/** Refuses, before anything is loaded, a file the render could not write at its end (a folder of
    that name, a path through a file, a folder without write permission, a name too long), or one
    that is a file the render reads or another file it writes. */
void checkWritable (const std::string& given, const std::string& what, const std::string& renamed, const std::vector<TakenFile>& taken)
{
    const auto file = fileArgument (given);
    // Checked as given: a name ending in '/' can only be a folder's.
    const auto check = OutputFile::check (std::filesystem::path (given), taken);
    if (check.problem() == OutputFile::Problem::taken)
        refuse ("the " + what + " " + given + " is " + check.takenAs() + ": give the " + renamed + " another name");
    if (! check.ok())
        fail ("cannot write the " + what + " " + pathOf (file) + ": " + check.describe());
}

/** Refuses, before anything is loaded, an output that would destroy what the user has: a name that
    is not a WAV file's, or (when no input is given, so that the one file named is taken as the
    output) an audio file already there, unless --overwrite says so. When notes or MIDI are given
    the refusal waits for the plug-in (refuseOverAudio): only one that takes MIDI plays them.
    Returns whether the output is such an audio file. */
bool checkOutput (const RenderOptions& options)
{
    const auto output = fileArgument (options.output);
    if (! output.hasFileExtension ("wav"))
        refuse ("the output " + options.output + " is not a .wav name: kestrune-render writes WAV files only");

    if (options.input.empty() && ! options.overwrite && output.existsAsFile())
    {
        // Whatever begins as audio is kept, a damaged recording too: only the header is read.
        if (AudioFile::open (pathOf (output), maxInputBytes).isRecognised())
        {
            if (options.midi.empty() && options.notes.empty())
                refuseOverAudio (options);
            return true;
        }
    }
    return false;
}

/** "1.2 GiB", "512.0 MiB": a size in bytes for a person. */
std::string sizeText (double bytes)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision (1);
    if (bytes >= 1024.0 * 1024.0 * 1024.0)
        text << bytes / (1024.0 * 1024.0 * 1024.0) << " GiB";
    else
        text << bytes / (1024.0 * 1024.0) << " MiB";
    return text.str();
}

/** Whether the effect holds a capture or a cabinet: its own state names the files in its slots
    (a state, a program, the settings or the environment may have loaded them by full path). */
bool holdsCaptures (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto chunk = HostedParameters::pluginChunk (state);

    // "VC2!", the text's length, then the XML up to a zero byte.
    const auto* bytes = static_cast<const char*> (chunk.getData());
    if (chunk.getSize() <= 8 || std::memcmp (bytes, "VC2!", 4) != 0)
        return false;
    const auto* text = bytes + 8;
    const auto length = (std::size_t) (std::find (text, bytes + chunk.getSize(), '\0') - text);
    const auto xml = xmlreader::parse (text, length);
    if (xml == nullptr)
        return false;
    for (const char* slot : { "pedalPath", "modelPath", "cabPath" })
        if (const auto path = xml->getStringAttribute (slot); juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
            return true;
    return false;
}

/** The effect plays dry when its library cannot be found and nothing else loaded a capture; a
    render says so rather than writing an unprocessed file without a word. The search is the
    plug-in's own, with its bundle's library. */
void warnWithoutLibrary (juce::AudioPluginInstance& instance, const juce::File& bundle)
{
    if (instance.getName() != "Kestrune" || instance.getTotalNumInputChannels() == 0)
        return;
    const auto holdsLibrary = [] (const juce::File& root) {
        return root.getChildFile ("amps").isDirectory() || root.getChildFile ("cabs").isDirectory();
    };
    const auto root = Library::findRoot();
    if (holdsLibrary (root) || holdsLibrary (bundle.getChildFile ("Contents/Resources/Library"))
        || holdsLibrary (bundle.getChildFile ("Resources/Library")) || holdsCaptures (instance))
        return;
    std::cerr << "kestrune-render: warning: the effect found no library (" << pathOf (root)
              << " has no amps or cabs folder), so it loads no captures and plays without an amp or a cabinet; "
                 "set KESTRUNE_LIBRARY to the library's folder"
              << std::endl;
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
    const HostedParameters parameters (instance);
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
    if (programs.select (program))
        HostedParameters (instance).adoptPluginValues (instance);
}

int run (const RenderOptions& options)
{
    // What the render writes is checked before anything is loaded or played: none of it may be a
    // file the render reads, or another file it writes.
    std::vector<TakenFile> taken;
    const auto claim = [&taken] (const std::string& given, const std::string& what) {
        if (! given.empty())
            taken.push_back ({ pathOf (fileArgument (given)), what });
    };
    claim (options.input, "the input file");
    claim (options.midi, "the MIDI file");
    claim (options.stateIn, "the state file read (--state-in)");
    bool outputIsAudio = false;
    if (! options.output.empty())
    {
        checkWritable (options.output, "output", "render", taken);
        outputIsAudio = checkOutput (options);
        claim (options.output, "the output");
    }
    if (! options.stateOut.empty())
    {
        checkWritable (options.stateOut, "state file", "state", taken);
        claim (options.stateOut, "the state file written (--state-out)");
    }
    if (! options.screenshot.empty())
        checkWritable (options.screenshot, "picture", "picture", taken);

    const auto inputFile = fileArgument (options.input);
    std::optional<AudioFile> reader; // read block by block as the render goes
    double rate = options.rate.value_or (48000.0);

    if (inputFile != juce::File())
    {
        reader = AudioFile::open (pathOf (inputFile), maxInputBytes);
        if (! reader->isOpen())
            fail ("could not read the input file " + pathOf (inputFile) + ": " + reader->problem());
        if (reader->frames() > (std::uint64_t) std::numeric_limits<int>::max() / 2)
            fail ("the input file " + pathOf (inputFile) + " is too long to render (" + std::to_string (reader->frames())
                  + " frames; at most " + std::to_string (std::numeric_limits<int>::max() / 2) + ")");
        if (! (reader->sampleRate() >= 1000.0 && reader->sampleRate() <= 768000.0))
            fail ("the input file " + pathOf (inputFile) + " has a sample rate of " + juce::String (reader->sampleRate()).toStdString()
                  + " Hz; kestrune-render plays 1000 to 768000 Hz");
        rate = reader->sampleRate();
    }
    const int inputChannels = reader.has_value() ? reader->channels() : 0;

    const int channels = options.channels > 0 ? options.channels : inputFile == juce::File() ? 2
                                                                                             : std::min (2, inputChannels);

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
    // A plug-in with a fixed stereo layout (every LV2 plug-in of the framework) plays a mono render
    // as a mono host would play it: the input on both sides, the output the mean of the two.
    bool downmix = false;
    if (! instance->setBusesLayout (layout))
    {
        auto stereo = layout;
        for (auto* buses : { &stereo.inputBuses, &stereo.outputBuses })
            for (auto& bus : *buses)
                bus = juce::AudioChannelSet::stereo();
        downmix = channels == 1 && instance->setBusesLayout (stereo);
        if (! downmix)
            std::cerr << "kestrune-render: the plug-in refused " << set.getDescription() << "; using its own layout" << std::endl;
    }

    if (! options.stateIn.empty())
    {
        const auto state = readHostState (pathOf (fileArgument (options.stateIn)), instance->getPluginDescription().pluginFormatName.toStdString());
        instance->setStateInformation (state.getData(), (int) state.getSize());
        pump();
    }

    if (options.program.has_value())
        selectProgram (*instance, bundle, *options.program);

    if (! options.settings.empty())
    {
        const HostedParameters parameters (*instance);
        for (const auto& [id, value] : options.settings)
        {
            const auto shown = parameters.set (id, value);
            std::cerr << "set " << id << " = " << shown << std::endl;
        }
    }

    const auto midiEvents = buildMidiSequence (options.notes, pathOf (fileArgument (options.midi)), rate);
    // Notes and MIDI count as something played only for a plug-in that takes MIDI.
    if (outputIsAudio && ! instance->acceptsMidi())
        refuseOverAudio (options);

    // Offline the plug-in finishes its file work (an instrument's samples, a cabinet) before it
    // plays; in real time it plays what it has, as in a live host.
    instance->setNonRealtime (! options.realtime);
    instance->prepareToPlay (rate, options.block);
    pump();

    // The tail is heard, not taken from the plug-in: a reported tail can fall short of the sound
    // (long echoes at high feedback) and an LV2 plug-in cannot report one at all. Every format is
    // rendered alike, so the same plug-in gives the same file through each.
    const bool tailReported = instance->getPluginDescription().pluginFormatName != "LV2";
    const int latency = instance->getLatencySamples();
    const double reportedTail = instance->getTailLengthSeconds();

    const auto inputFrames = reader.has_value() ? (int64_t) reader->frames() : (int64_t) 0;
    const double midiEnd = midiEvents.getNumEvents() > 0 ? midiEvents.getEndTime() + 1.0 : 0.0;
    const int64_t playedFrames = options.lengthSeconds.has_value() ? (int64_t) std::llround (*options.lengthSeconds * rate)
                                 : inputFile != juce::File()       ? inputFrames
                                                                   : (int64_t) midiEnd;
    const bool withTail = ! options.noTail;
    const int64_t longestTail = (int64_t) std::ceil (60.0 * rate);
    const int64_t totalFrames = playedFrames + (withTail ? longestTail : 0);
    const int bufferChannels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    const int outChannels = std::max (1, instance->getTotalNumOutputChannels());
    const int fileChannels = downmix ? 1 : outChannels;

    // What the file cannot hold is refused before anything is played.
    if (! options.output.empty() && (uint64_t) totalFrames > wav::maxFrames (fileChannels, wav::SampleFormat::float32))
    {
        const auto limit = wav::maxFrames (fileChannels, wav::SampleFormat::float32);
        fail ("the render would be " + std::to_string (totalFrames) + " frames of " + std::to_string (fileChannels)
              + "-channel 32-bit float audio (" + juce::String ((double) totalFrames / rate / 3600.0, 1).toStdString() + " hours at "
              + juce::String (rate).toStdString() + " Hz" + (withTail ? ", with a minute for the tail" : "") + "), "
              + sizeText ((double) wav::dataBytes (fileChannels, (uint64_t) totalFrames, wav::SampleFormat::float32))
              + "; a WAV file holds at most 4 GiB, " + std::to_string (limit) + " frames ("
              + juce::String ((double) limit / rate / 3600.0, 1).toStdString() + " hours at this rate)");
    }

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

    if (reader.has_value() && instance->getTotalNumInputChannels() == 0)
        std::cerr << "kestrune-render: " << instance->getName() << " is an instrument and takes no audio input: "
                  << pathOf (inputFile) << " is not played, it only sets the render's length and rate" << std::endl;
    warnWithoutLibrary (*instance, bundle);

    std::cout << "latency: " << latency << std::endl;

    std::unique_ptr<wav::StreamWriter> writer;
    const auto outputFile = fileArgument (options.output);
    if (! options.output.empty())
        try
        {
            writer = std::make_unique<wav::StreamWriter> (pathOf (outputFile), fileChannels, (uint32_t) rate, wav::SampleFormat::float32);
        }
        catch (const std::runtime_error& e)
        {
            fail (e.what());
        }

    juce::AudioBuffer<float> block (std::max (1, bufferChannels), options.block);
    // Only the first two channels of the input are ever played; the others are not decoded.
    juce::AudioBuffer<float> inputBlock (std::clamp (inputChannels, 1, 2), options.block);
    std::vector<float*> inputPointers ((std::size_t) std::max (1, inputChannels), nullptr);
    for (int ch = 0; ch < inputBlock.getNumChannels() && ch < inputChannels; ++ch)
        inputPointers[(std::size_t) ch] = inputBlock.getWritePointer (ch);
    std::vector<float> mono ((std::size_t) options.block);
    int nextMidiEvent = 0, nextProgramCheck = 0;
    juce::MidiBuffer midi;

    // The tail ends where the output stops changing for two seconds: the frames since its last
    // change are held back (at most those two seconds and a block) and written only if the sound
    // comes back, so the file ends on the last frame that moved, whatever the block size.
    const int64_t quietFrames = (int64_t) std::ceil (2.0 * rate);
    std::vector<std::vector<float>> heldBack ((std::size_t) fileChannels);
    std::vector<float> lastSamples ((std::size_t) fileChannels, 0.0f);
    int64_t quietSince = -1;
    float peak = 0.0f;

    const auto writeOut = [&] (const float* const* data, int64_t frames) {
        if (writer == nullptr || frames == 0)
            return;
        try
        {
            writer->append (data, (std::size_t) frames);
        }
        catch (const std::runtime_error& e)
        {
            fail (e.what());
        }
    };

    const bool showProgress = playedFrames > 30 * rate;
    int lastPercent = -1;
    int64_t writtenFrames = 0;

    ProgramList programs (*instance, bundle);
    for (int64_t start = 0; start < totalFrames;)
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
        // The program in force selected again changes nothing, values set by --set included.
        int n = (int) std::min ((int64_t) options.block, totalFrames - start);
        for (; nextProgramCheck < midiEvents.getNumEvents(); ++nextProgramCheck)
        {
            const auto& message = midiEvents.getEventPointer (nextProgramCheck)->message;
            if ((int64_t) message.getTimeStamp() > start)
                break;
            if (message.isProgramChange() && juce::isPositiveAndBelow (message.getProgramChangeNumber(), programs.size()))
            {
                if (programs.select (message.getProgramChangeNumber()))
                    HostedParameters (*instance).adoptPluginValues (*instance);
            }
        }
        // Controllers and the pitch wheel start a block of their own, as a sample-accurate host
        // delivers them, so that a render does not depend on the block size.
        for (int e = nextMidiEvent; e < midiEvents.getNumEvents(); ++e)
        {
            const auto& message = midiEvents.getEventPointer (e)->message;
            const auto at = (int64_t) message.getTimeStamp();
            if (at >= start + n)
                break;
            if ((message.isProgramChange() || arrivesAtBlockStart (message)) && at > start)
            {
                n = (int) (at - start);
                break;
            }
        }
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();

        const int available = (int) std::max ((int64_t) 0, std::min ((int64_t) n, inputFrames - start));
        if (available > 0 && instance->getTotalNumInputChannels() > 0)
        {
            if (! reader->read ((std::uint64_t) start, (std::size_t) available, inputPointers.data()))
                fail ("could not read the input file " + pathOf (inputFile) + ": " + reader->problem());
            for (int ch = 0; ch < instance->getTotalNumInputChannels(); ++ch)
                block.copyFrom (ch, 0, inputBlock, downmix ? 0 : std::min (ch, inputBlock.getNumChannels() - 1), 0, available);
        }

        midi.clear();
        for (; nextMidiEvent < midiEvents.getNumEvents(); ++nextMidiEvent)
        {
            const auto& message = midiEvents.getEventPointer (nextMidiEvent)->message;
            const auto at = (int64_t) message.getTimeStamp();
            if (at >= start + n)
                break;
            if (! message.isProgramChange())
                appendMidiEvent (midi, message, (int) std::max ((int64_t) 0, at - start));
        }

        instance->processBlock (block, midi);

        std::vector<const float*> channelData;
        if (downmix)
        {
            for (int i = 0; i < n; ++i)
                mono[(std::size_t) i] = (block.getSample (0, i) + block.getSample (1, i)) * 0.5f;
            channelData.push_back (mono.data());
        }
        else
            for (int ch = 0; ch < outChannels; ++ch)
                channelData.push_back (block.getReadPointer (ch));
        for (const float* channel : channelData)
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (channel[i]));

        // Up to the end of the played part every frame is written as it comes.
        const int played = (int) std::clamp (playedFrames - start, (int64_t) 0, (int64_t) n);
        writeOut (channelData.data(), played);
        writtenFrames += played;
        if (played < n)
        {
            // Past it, the frames after the last change are held back, and the ones before it
            // written out with whatever was held.
            int moved = 0; // frames of the tail up to and with its last change in this block
            for (std::size_t ch = 0; ch < channelData.size(); ++ch)
            {
                const float* channel = channelData[ch];
                for (int i = std::max (played, moved + played); i < n; ++i)
                    if (std::abs (channel[i] - (i > 0 ? channel[i - 1] : lastSamples[ch])) >= silenceLevel)
                        moved = i + 1 - played;
            }
            if (moved > 0)
            {
                std::vector<const float*> held;
                for (auto& channel : heldBack)
                    held.push_back (channel.data());
                const auto heldFrames = (int64_t) heldBack[0].size();
                writeOut (held.data(), heldFrames);
                std::vector<const float*> tailData;
                for (const float* channel : channelData)
                    tailData.push_back (channel + played);
                writeOut (tailData.data(), moved);
                writtenFrames += heldFrames + moved;
                for (auto& channel : heldBack)
                    channel.clear();
                quietSince = start + played + moved;
            }
            else if (quietSince < 0)
            {
                quietSince = start + played;
            }
            for (std::size_t ch = 0; ch < channelData.size(); ++ch)
                heldBack[ch].insert (heldBack[ch].end(), channelData[ch] + played + moved, channelData[ch] + n);
            if (start + n - quietSince >= quietFrames)
                break;
        }
        for (std::size_t ch = 0; ch < channelData.size(); ++ch)
            lastSamples[ch] = channelData[ch][n - 1];

        if (showProgress && start + n <= playedFrames)
        {
            const int percent = (int) (100.0 * (double) (start + n) / (double) playedFrames);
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
    // To the frame: the written length is the played part and this many seconds at the rate.
    std::cout << "tail: " << std::setprecision (10) << (double) (writtenFrames - std::min (writtenFrames, playedFrames)) / rate
              << std::endl;
    if (tailReported)
        std::cout << "reported tail: " << reportedTail << std::endl;

    if (writer != nullptr)
    {
        try
        {
            writer->finish();
        }
        catch (const std::runtime_error& e)
        {
            fail (e.what());
        }

        if (writtenFrames > 0 && peak < silenceLevel)
            std::cerr << "kestrune-render: warning: " << pathOf (outputFile) << " is silent (no sample above -120 dBFS)"
                      << (options.realtime ? "; in real time the plug-in may still have been loading its files" : "")
                      << std::endl;
    }

    if (! options.stateOut.empty())
    {
        const auto stateFile = fileArgument (options.stateOut);
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        if (const auto problem = OutputFile::writeWhole (pathOf (stateFile), state.getData(), state.getSize()); ! problem.empty())
            fail ("could not write the state file " + pathOf (stateFile) + ": " + problem);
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
        // A render ended by Ctrl-C, a kill or a closed terminal leaves no hidden file behind.
        removeUnfinishedOutputsOnSignals();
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
