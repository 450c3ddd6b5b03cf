#include "guitar/GuitarProcessor.h"

#include <algorithm>
#include <cmath>

#include "guitar/GuitarEditor.h"
#include "guitar/PlayingStyle.h"
#include "guitar/SampleBankLoader.h"
#include "ui/LibraryRoot.h"

//==============================================================================
GuitarProcessor::GuitarProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("Kestrune Guitar sample loader"),
      apvts (*this, nullptr, "KestruneGuitar", guitar::Parameters::createLayout())
{
    for (auto& fret : engine.displayFret)
        fret.store (-1);

    requestedPickup.store (parameters.pickupIndex());
    guitar::SampleBankLoader::prepareSharedBanks();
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
    player.prepare();
    // Every voice is silent now, so none reads the bank let go at the last hand-over.
    if (engine.fadingBank() == nullptr)
        banks.releaseRetired();
}

void GuitarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    const int pickupNow = parameters.pickupIndex();
    if (pickupNow != requestedPickup.load())
    {
        requestedPickup.store (pickupNow);
        notify();
    }

    takeIncomingBank();

    engine.setSettings (parameters.engineSettings());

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

    // The bank let go stays held while voices fade out on it; no publication frees it until then.
    if (engine.fadingBank() == nullptr && banks.isRetiredHeld())
        banks.releaseRetired();

    // One fade at a time: a bank arriving while voices still fade on the one before waits for them
    // (a few milliseconds).
    if (engine.fadingBank() == nullptr && banks.takeOverHoldingRetired())
    {
        engine.setBank (activeBank());
        player.forgetKeys();
        if (engine.fadingBank() == nullptr)
            banks.releaseRetired();
    }
}

const guitar::SampleBank* GuitarProcessor::activeBank() const noexcept
{
    const auto* held = banks.getActive();
    return held != nullptr ? held->bank.get() : nullptr;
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
            // The bank the audio thread let go goes as soon as no voice fades on it any more, not
            // at the next load; while one is to come, the loader looks again now and then.
            const bool moreToCollect = banks.collectRetired();
            loaderBusy.store (false);
            wait (moreToCollect ? collectPollMs : -1);
            continue;
        }
        // Here either for another pickup, or for the same one read again from its files.
        const bool reload = p == loadedPickup.load();

        loadStatus.store (loading);
        loadsStarted.fetch_add (1);
        const auto root = getSampleRoot();
        const auto folder = juce::isPositiveAndBelow (p, numPickups) ? root.getChildFile (pickupFolders[(size_t) p]) : root;

        // Instances of this process playing the same folder share one bank.
        auto result = guitar::SampleBankLoader::loadShared (folder, reload, [this] { return threadShouldExit(); });
        if (result.outcome == guitar::SampleBankLoader::Outcome::cancelled || threadShouldExit())
            break;

        if (result.bank == nullptr)
        {
            loadStatus.store (notFound);
            loadedPickup.store (p);
            continue;
        }

        // Lets go, here on the loader thread, of a bank the audio thread never took and of the one
        // it let go at the last hand-over (it switched the engine away from that one then).
        banks.publish (std::make_unique<HeldBank> (HeldBank { std::move (result.bank) }), [] (HeldBank&, int) {});
        loadedPickup.store (p);
        loadStatus.store (loaded);
    }
    loaderBusy.store (false);
}

juce::File GuitarProcessor::getSampleRoot() const
{
    return LibraryRoot::find (LibraryRoot::For::guitar).getChildFile ("guitar").getChildFile ("egfxset");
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
    using P = guitar::Parameters;
    const std::array<std::pair<P::Index, float>, 11> values { { { P::pickup, (float) style.pickup },
                                                                { P::mode, (float) style.mode },
                                                                { P::legato, (float) style.legato },
                                                                { P::bendTime, style.bendTime },
                                                                { P::vibDepth, style.vibDepth },
                                                                { P::vibRate, style.vibRate },
                                                                { P::vibDelay, style.vibDelay },
                                                                { P::mute, style.mute },
                                                                { P::release, style.release },
                                                                { P::strum, style.strum },
                                                                { P::tone, style.tone } } };
    for (const auto& [param, value] : values)
        parameters.setPlainValue (param, value);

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
    StateFormat::sanitiseParameterValues (newState, [this] (const juce::String& id) { return parameters.defaultFor (id); });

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
    requestPickup (parameters.pickupIndex());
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
    requestPickup (parameters.pickupIndex());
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
