#include "guitar/GuitarProcessor.h"

#include <algorithm>
#include <cmath>

#include "guitar/GuitarEditor.h"
#include "guitar/PlayingStyle.h"
#include "guitar/SampleBankLoader.h"
#include "ui/Library.h"

namespace
{
juce::ParameterID idOf (GuitarProcessor::Param p)
{
    return { GuitarProcessor::paramIds[(size_t) p], 1 };
}

std::unique_ptr<juce::AudioParameterFloat> floatParam (GuitarProcessor::Param p, const char* name,
                                                       juce::NormalisableRange<float> range, float defaultValue,
                                                       const char* unit)
{
    return std::make_unique<juce::AudioParameterFloat> (idOf (p), name, range, defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (unit));
}

juce::StringArray toStringArray (const char* const* texts, size_t count)
{
    juce::StringArray result;
    for (size_t i = 0; i < count; ++i)
        result.add (texts[i]);
    return result;
}
} // namespace

//==============================================================================
GuitarProcessor::GuitarProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("Kestrune Guitar sample loader"),
      apvts (*this, nullptr, "KestruneGuitar", createLayout())
{
    for (int p = 0; p < numParams; ++p)
        paramValues[(size_t) p] = apvts.getRawParameterValue (paramIds[(size_t) p]);

    for (auto& fret : engine.displayFret)
        fret.store (-1);

    requestedPickup.store ((int) paramValues[pickup]->load());
    startThread (juce::Thread::Priority::normal);
    notify();
}

GuitarProcessor::~GuitarProcessor()
{
    cancelPendingUpdate();
    // The loader asks whether to stop before each file and between reads within a file, so it
    // ends within one read of at most 64 KiB. It is waited for, never killed: a killed thread would
    // leave its locks, buffers and the banks in whatever state it was in.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
    monoBuffer = {};
    engine.setBank (nullptr);
}

juce::AudioProcessorValueTreeState::ParameterLayout GuitarProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (idOf (pickup), "Pickup",
                                                              toStringArray (pickupNames.data(), pickupNames.size()), 4));
    layout.add (std::make_unique<juce::AudioParameterChoice> (idOf (mode), "Mode", juce::StringArray { "Lead", "Chords" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (idOf (legato), "Legato",
                                                              juce::StringArray { "Hammer-on", "Bend", "Slide" }, 1));
    layout.add (floatParam (bendTime, "Bend Time", { 40.0f, 600.0f, 1.0f, 0.449966f }, 160.0f, "ms"));
    layout.add (floatParam (vibDepth, "Vibrato Depth", { 0.0f, 100.0f, 1.0f }, 35.0f, "cents"));
    layout.add (floatParam (vibRate, "Vibrato Rate", { 3.0f, 8.0f, 0.1f }, 5.4f, "Hz"));
    layout.add (floatParam (vibDelay, "Vibrato Delay", { 0.0f, 1500.0f, 10.0f }, 350.0f, "ms"));
    layout.add (floatParam (mute, "Palm Mute", { 0.0f, 100.0f, 1.0f }, 0.0f, "%"));
    layout.add (floatParam (release, "Release", { 20.0f, 800.0f, 1.0f, 0.337442f }, 80.0f, "ms"));
    layout.add (floatParam (strum, "Strum", { 0.0f, 40.0f, 0.5f }, 10.0f, "ms"));
    layout.add (floatParam (tone, "Tone", { 0.0f, 100.0f, 1.0f }, 100.0f, "%"));
    layout.add (floatParam (volume, "Volume", { -24.0f, 12.0f, 0.1f }, 0.0f, "dB"));
    layout.add (floatParam (wheelRange, "Wheel Range", { 1.0f, 12.0f, 1.0f }, 2.0f, "st"));
    return layout;
}

bool GuitarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* GuitarProcessor::createEditor()
{
    return new GuitarEditor (*this);
}

//==============================================================================
void GuitarProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    monoBuffer.assign ((size_t) std::max (maximumExpectedSamplesPerBlock, 16), 0.0f);
    // A rate that is no finite positive number is refused and the engine keeps its old one.
    (void) engine.prepare (sampleRate);
}

void GuitarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    const int pickupNow = (int) paramValues[pickup]->load();
    if (pickupNow != requestedPickup.load())
    {
        requestedPickup.store (pickupNow);
        notify();
    }

    takeIncomingBank();

    engine.mode = paramValues[mode]->load() > 0.5f ? guitar::Engine::Mode::chords : guitar::Engine::Mode::lead;
    engine.legato = (guitar::Engine::Legato) std::clamp ((int) paramValues[legato]->load(), 0, 2);
    engine.bendTime = paramValues[bendTime]->load();
    engine.vibDepth = paramValues[vibDepth]->load();
    engine.vibRate = paramValues[vibRate]->load();
    engine.vibDelay = paramValues[vibDelay]->load();
    engine.mute = paramValues[mute]->load() / 100.0f;
    engine.release = paramValues[release]->load();
    engine.strum = paramValues[strum]->load();
    engine.tone = paramValues[tone]->load() / 100.0f;
    engine.volume = paramValues[volume]->load();
    engine.wheelRange = paramValues[wheelRange]->load();

    if (n <= 0)
        return;

    // The only allocation on the audio path, when a host exceeds the block size it prepared for.
    if (monoBuffer.size() < (size_t) n)
        monoBuffer.resize ((size_t) n, 0.0f);

    player.process (midi, monoBuffer.data(), n);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom (channel, 0, monoBuffer.data(), n);
}

//==============================================================================
void GuitarProcessor::waitForLoader() noexcept
{
    const auto deadline = juce::Time::getMillisecondCounter() + offlineWaitLimitMs;
    while ((requestedPickup.load() != loadedPickup.load() || reloadRequested.load() || loaderBusy.load())
           && isThreadRunning() && ! threadShouldExit())
    {
        // A load this thread already gave up waiting for is not waited for again: a bounce goes on
        // with the bank it has instead of waiting the full limit in every block.
        const auto load = loadsStarted.load();
        if (load == loadGivenUpOn)
            break;

        // Compared as a signed difference, so that the counter wrapping round cannot end or
        // lengthen the wait.
        if ((juce::int32) (juce::Time::getMillisecondCounter() - deadline) >= 0)
        {
            loadGivenUpOn = load;
            break;
        }
        juce::Thread::sleep (offlinePollMs);
    }
}

void GuitarProcessor::takeIncomingBank() noexcept
{
    // Offline, the loader has finished (or given up) once the wait ends, so nothing holds the slot
    // and the one try below takes the bank.
    if (isNonRealtime())
        waitForLoader();

    if (banks.takeOver())
        engine.setBank (banks.getActive());
}

//==============================================================================
void GuitarProcessor::run()
{
    for (;;)
    {
        if (threadShouldExit())
            break;

        loaderBusy.store (true);
        const int p = requestedPickup.load();

        if (p < 0 || (p == loadedPickup.load() && ! reloadRequested.exchange (false)))
        {
            loaderBusy.store (false);
            wait (-1);
            continue;
        }

        loadStatus.store (loading);
        loadsStarted.fetch_add (1);
        const auto root = getSampleRoot();
        const auto folder = juce::isPositiveAndBelow (p, numPickups) ? root.getChildFile (pickupFolders[(size_t) p]) : root;

        auto result = guitar::SampleBankLoader::load (folder, [this] { return threadShouldExit(); });
        if (result.outcome == guitar::SampleBankLoader::Outcome::cancelled || threadShouldExit())
            break;

        if (result.bank == nullptr)
        {
            loadStatus.store (notFound);
            loadedPickup.store (p);
            continue;
        }

        // Frees, here on the loader thread, a bank the audio thread never took and the one it let
        // go at the last hand-over (it switched the engine away from that one then).
        banks.publish (std::move (result.bank), [] (guitar::SampleBank&, int) {});
        loadedPickup.store (p);
        loadStatus.store (loaded);
    }
    loaderBusy.store (false);
}

juce::File GuitarProcessor::getSampleRoot() const
{
    const auto libraryFolder = Library::findRoot().getChildFile ("guitar").getChildFile ("egfxset");
    if (libraryFolder.isDirectory())
        return libraryFolder;
    const juce::File shared ("/Users/Shared/Kestrune/guitar/egfxset");
    if (shared.isDirectory())
        return shared;
    return libraryFolder;
}

void GuitarProcessor::requestPickup (int pickupIndex)
{
    requestedPickup.store (pickupIndex);
    notify();
}

void GuitarProcessor::requestReload()
{
    reloadRequested.store (true);
    notify();
}

//==============================================================================
int GuitarProcessor::getNumPrograms()
{
    return guitar::numStyles;
}

const juce::String GuitarProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, guitar::numStyles) ? juce::String (guitar::styles[(size_t) index].title)
                                                               : juce::String();
}

void GuitarProcessor::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, guitar::numStyles) || index == currentProgram.load())
        return;
    currentProgram.store (index);
    pendingProgram.request (index);
    triggerAsyncUpdate();
}

void GuitarProcessor::handleAsyncUpdate()
{
    applyPendingStyle();
}

void GuitarProcessor::applyPendingStyle()
{
    const juce::ScopedLock serialise (programLock);
    const int p = pendingProgram.take();
    if (p < 0)
        return;

    const auto& style = guitar::styles[(size_t) p];
    const std::array<std::pair<Param, float>, 11> values { { { pickup, (float) style.pickup },
                                                             { mode, (float) style.mode },
                                                             { legato, (float) style.legato },
                                                             { bendTime, style.bendTime },
                                                             { vibDepth, style.vibDepth },
                                                             { vibRate, style.vibRate },
                                                             { vibDelay, style.vibDelay },
                                                             { mute, style.mute },
                                                             { release, style.release },
                                                             { strum, style.strum },
                                                             { tone, style.tone } } };
    for (const auto& [param, value] : values)
        if (auto* parameter = apvts.getParameter (paramIds[(size_t) param]))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    {
        const juce::ScopedLock lock (stateLock);
        apvts.state.setProperty ("program", p, nullptr);
        apvts.state.setProperty ("presetName", juce::String(), nullptr);
    }
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
const StateFormat& GuitarProcessor::stateFormat()
{
    static const StateFormat format ({ "KestruneGuitar", "presetName", { "windowWidth", "uiWidth", "program" } });
    return format;
}

juce::var GuitarProcessor::getStateProperty (const juce::Identifier& key, const juce::var& fallback) const
{
    const juce::ScopedLock lock (stateLock);
    return apvts.state.getProperty (key, fallback);
}

void GuitarProcessor::setStateProperty (const juce::Identifier& key, const juce::var& value)
{
    const juce::ScopedLock lock (stateLock);
    apvts.state.setProperty (key, value, nullptr);
}

void GuitarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A style the host chose just before (its program change arrives among its parameter
    // changes) is in the saved state, as the values the host reads back are.
    pendingProgram.settle ([this] { applyPendingStyle(); });

    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock serialise (programLock);
        const juce::ScopedLock lock (stateLock);
        xml = apvts.copyState().createXml();
    }
    if (xml != nullptr)
        StateFormat::writeChunk (*xml, destData);
}

void GuitarProcessor::replaceState (juce::ValueTree newState, const juce::Identifier* keep)
{
    // Values a host or an editor wrote as "nan" or "inf" would reach the engine as they are.
    StateFormat::sanitiseParameterValues (newState, [this] (const juce::String& id) -> std::optional<float> {
        if (auto* parameter = apvts.getParameter (id))
            return parameter->convertFrom0to1 (parameter->getDefaultValue());
        return std::nullopt;
    });

    const juce::ScopedLock lock (stateLock);
    const auto kept = keep != nullptr ? apvts.state.getProperty (*keep) : juce::var();
    // The tree keeps its own spelling of the root tag, whatever the stored one was.
    newState = newState.hasType (apvts.state.getType()) ? newState : [&] {
        juce::ValueTree renamed (apvts.state.getType());
        renamed.copyPropertiesAndChildrenFrom (newState, nullptr);
        return renamed;
    }();
    apvts.replaceState (newState);
    if (keep != nullptr)
    {
        if (kept.isVoid())
            apvts.state.removeProperty (*keep, nullptr);
        else
            apvts.state.setProperty (*keep, kept, nullptr);
    }
}

void GuitarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = stateFormat().readChunk (data, sizeInBytes);
    if (xml == nullptr)
        return;

    const juce::ScopedLock serialise (programLock);
    replaceState (juce::ValueTree::fromXml (*xml), nullptr);
    pendingProgram.drop();
    currentProgram.store (std::clamp ((int) getStateProperty ("program", 0), 0, guitar::numStyles - 1));
    requestPickup ((int) paramValues[pickup]->load());
}

void GuitarProcessor::loadUserPreset (const juce::File& file)
{
    const auto xml = stateFormat().readPresetFile (file);
    if (xml == nullptr)
        return;

    const juce::Identifier windowWidth ("windowWidth");
    const juce::ScopedLock serialise (programLock);
    replaceState (juce::ValueTree::fromXml (*xml), &windowWidth);
    pendingProgram.drop();
    setStateProperty ("program", currentProgram.load());
    setStateProperty ("presetName", file.getFileNameWithoutExtension());
    requestPickup ((int) paramValues[pickup]->load());
    updateHostDisplay();
}

juce::File GuitarProcessor::saveUserPreset (const juce::File& chosenFile)
{
    const auto file = StateFormat::withPresetExtension (chosenFile);
    if (file == juce::File())
        return {};

    juce::ValueTree copy;
    {
        const juce::ScopedLock lock (stateLock);
        copy = apvts.copyState();
    }
    stateFormat().makePresetCopy (copy, file.getFileNameWithoutExtension());
    if (! StateFormat::writePresetFile (copy, file))
        return {};

    setStateProperty ("presetName", file.getFileNameWithoutExtension());
    return file;
}

void GuitarProcessor::applyStyle (int index)
{
    if (! juce::isPositiveAndBelow (index, guitar::numStyles))
        return;
    currentProgram.store (index);
    pendingProgram.request (index);
    triggerAsyncUpdate();
}

GuitarProcessor::EditorState GuitarProcessor::getEditorState() const
{
    const juce::ScopedLock lock (stateLock);
    const auto width = apvts.state.getProperty ("windowWidth");
    return { apvts.state.getProperty ("presetName").toString(), width.isVoid() ? 0 : (int) width };
}

void GuitarProcessor::setWindowWidth (int width)
{
    setStateProperty ("windowWidth", width);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuitarProcessor();
}
