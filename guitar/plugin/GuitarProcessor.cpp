#include "guitar/plugin/GuitarProcessor.h"

#include <algorithm>
#include <cmath>

#include "guitar/editor/GuitarEditor.h"
#include "guitar/plugin/PlayingStyle.h"
#include "guitar/plugin/SampleBankLoader.h"
#include "plugin/LibraryRoot.h"

//==============================================================================
GuitarProcessor::GuitarProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "KestruneGuitar", guitar::Parameters::createLayout())
{
    for (auto& fret : engine.displayFret)
        fret.store (-1);

    guitar::SampleBankLoader::prepareSharedBanks();
    banks.start ([this] (const BankRequest& request) { return loadBank (request); });
    requestPickup (parameters.pickupIndex());
}

GuitarProcessor::~GuitarProcessor()
{
    pendingProgram.cancel();
    // The loader asks whether to stop before each file and between reads within a file, so it
    // ends within one read of at most 64 KiB. It is waited for, never killed: a killed thread would
    // leave its locks, buffers and the banks in whatever state it was in.
    banks.stop();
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

    // Notes played from the moment the pickup changes until its bank arrives are played for the
    // new pickup on the bank at hand, and ring on there after the switch.
    const int pickupNow = parameters.pickupIndex();
    if (pickupNow != playedPickup)
    {
        playedPickup = pickupNow;
        bankAwaitedFrom = std::min (bankAwaitedFrom, engine.getClock());
    }
    if (pickupNow != requestedPickup.load())
        requestPickup (pickupNow);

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
void GuitarProcessor::takeIncomingBank() noexcept
{
    // Offline, the loader has finished (or given up) once the wait ends; it may still hold the slot
    // for a moment while it frees what it was woken for, so the take-over below waits for it then.
    const bool offline = isNonRealtime();
    if (offline)
        banks.waitOffline();

    // The bank let go stays held while voices fade out on it; no publication frees it until then.
    if (engine.fadingBank() == nullptr)
        banks.releaseRetired();

    // One fade at a time: a bank arriving while voices still fade on the one before waits for them
    // (a few milliseconds).
    // A switch to the bank already playing (a pickup changed and changed back while its bank
    // loaded) changes nothing. Keys held or sustained stay so: their release still ends their notes.
    if (engine.fadingBank() == nullptr && banks.takeOverHoldingRetired (offline ? Banks::LockTry::untilFree : Banks::LockTry::once))
    {
        engine.setBank (activeBank(), bankAwaitedFrom);
        if (engine.fadingBank() == nullptr)
            banks.releaseRetired();
    }
    if (banks.isIdle() && ! banks.hasPending())
        bankAwaitedFrom = std::numeric_limits<int64_t>::max(); // no bank on its way any more
}

int GuitarProcessor::getDisplayFret (int string) const noexcept
{
    return juce::isPositiveAndBelow (string, guitar::numStrings) ? (int) engine.displayFret[(size_t) string].load() : -1;
}

const guitar::SampleBank* GuitarProcessor::activeBank() const noexcept
{
    const auto* held = banks.getActive();
    return held != nullptr ? held->bank.get() : nullptr;
}

//==============================================================================
std::unique_ptr<GuitarProcessor::HeldBank> GuitarProcessor::loadBank (const BankRequest& request)
{
    const int p = request.pickup;
    const bool reload = reloadRequested.exchange (false);
    if (p < 0 || (p == loadedPickup.load() && ! reload))
        return nullptr;

    loadStatus.store (loading);
    const auto root = getSampleRoot();
    const auto folder = juce::isPositiveAndBelow (p, guitar::numPickups) ? root.getChildFile (guitar::pickups[(size_t) p].folder) : root;

    // Instances of this process playing the same folder share one bank.
    auto result = guitar::SampleBankLoader::loadShared (folder, reload, [this] { return banks.shouldStop(); });
    if (result.outcome == guitar::SampleBankLoader::Outcome::cancelled || banks.shouldStop())
        return nullptr;

    loadedPickup.store (p);
    if (result.bank == nullptr)
    {
        loadStatus.store (notFound);
        return nullptr;
    }
    loadStatus.store (loaded);
    return std::make_unique<HeldBank> (HeldBank { std::move (result.bank) });
}

juce::File GuitarProcessor::getSampleRoot() const
{
    return LibraryRoot::find (LibraryRoot::For::guitar).getChildFile ("guitar").getChildFile ("egfxset");
}

void GuitarProcessor::requestPickup (int pickupIndex)
{
    requestedPickup.store (pickupIndex);
    banks.request (BankRequest { pickupIndex });
}

void GuitarProcessor::requestReload()
{
    reloadRequested.store (true);
    banks.request (BankRequest { requestedPickup.load() });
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
    if (juce::isPositiveAndBelow (index, guitar::numStyles))
        pendingProgram.select (index);
}

void GuitarProcessor::applyStyle (int index)
{
    if (juce::isPositiveAndBelow (index, guitar::numStyles))
        pendingProgram.choose (index);
}

void GuitarProcessor::applyStyleNow (int p)
{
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

    stateTree.set ({ { StateFormat::Keys::program, p }, { StateFormat::Keys::guitarPresetName, juce::String() } });
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
const StateFormat& GuitarProcessor::stateFormat()
{
    static const StateFormat format ({ "KestruneGuitar", "Kestrune Guitar", StateFormat::Keys::guitarPresetName, {}, {}, guitar::parameterRows });
    return format;
}

void GuitarProcessor::stateRestored (const juce::ValueTree& restored)
{
    pendingProgram.setCurrent (std::clamp ((int) restored.getProperty (StateFormat::Keys::program, 0), 0, guitar::numStyles - 1));
    requestPickup (parameters.pickupIndex());
}

void GuitarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    stateFormat().saveChunk (*this, destData, false);
}

void GuitarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    (void) stateFormat().restoreChunk (*this, data, sizeInBytes);
}

juce::String GuitarProcessor::loadUserPreset (const juce::File& file)
{
    const auto problem = stateFormat().loadPreset (*this, file);
    if (problem.isEmpty())
        updateHostDisplay();
    return problem;
}

juce::File GuitarProcessor::saveUserPreset (const juce::File& chosenFile)
{
    const auto file = StateFormat::withPresetExtension (chosenFile);
    if (file == juce::File() || ! stateFormat().savePreset (*this, file))
        return {};
    return file;
}

GuitarProcessor::EditorState GuitarProcessor::getEditorState() const
{
    return stateTree.read ([] (const juce::ValueTree& state) {
        const auto width = state.getProperty (StateFormat::Keys::windowWidth);
        return EditorState { state.getProperty (StateFormat::Keys::guitarPresetName).toString(), width.isVoid() ? 0 : (int) width };
    });
}

void GuitarProcessor::setWindowWidth (int width)
{
    setStateProperty (StateFormat::Keys::windowWidth, width);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuitarProcessor();
}
