/*
 * Turns the host's calls into work on the signal chain, the three file slots and the saved state.
 * Audio goes through processBlock: the input is mixed to mono, run through the chain into a left
 * and a right buffer, metered, and written back over the host's buffer. Files reach the chain
 * through loadSlot, which a factory rig also calls once per slot it fills. What loads and clears
 * change is recorded in the state tree and announced by raising stateVersion. Code that loads,
 * clears or rescans holds loadLock, while processBlock never takes it.
 */
#include "PluginProcessor.h"

#include <algorithm>

#include "amp/dsp/ChannelMix.h"
#include "amp/plugin/EffectState.h"
#include "amp/plugin/EnvironmentHooks.h"
#include "amp/plugin/FactoryRigs.h"
#include "amp/editor/PluginEditor.h"

KestruneProcessor::KestruneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Kestrune", Parameters::createLayout()),
      parameters (apvts),
      chain (parameters)
{
    // The scan comes before the hooks, so a hook that resolves a library path already has a
    // library to look in.
    library.scan (Library::findRoot());

    runEnvironmentHooks (*this);
}

KestruneProcessor::~KestruneProcessor()
{
    // The lock is taken before the cancel, and both come before any member is destroyed: the
    // pending program's callback captures this processor and would otherwise apply a rig to an
    // object being torn down.
    teardownLock.hold();
    pendingProgram.cancel();
}

bool KestruneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    // Input and output must have the same width: mono to mono and stereo to stereo pass, mono to
    // stereo is refused.
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* KestruneProcessor::createEditor()
{
    return new KestruneEditor (*this);
}

void KestruneProcessor::rescanLibrary (const juce::File& root)
{
    {
        const juce::ScopedLock serialise (loadLock);
        library.scan (root);
    }
    ++stateVersion;
}

//==============================================================================
void KestruneProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // At least 16, so a host that announces blocks of 1 still gets buffers of 16. From here on
    // maxBlock is also the largest slice processBlock hands to the chain, so the three buffers
    // must be sized with it.
    maxBlock = std::max (16, maximumExpectedSamplesPerBlock);

    monoBuffer.assign ((size_t) maxBlock, 0.0f);
    leftBuffer.assign ((size_t) maxBlock, 0.0f);
    rightBuffer.assign ((size_t) maxBlock, 0.0f);

    const int latency = chain.prepare (sampleRate, maxBlock);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void KestruneProcessor::releaseResources()
{
    chain.cabinet.reset();
}

void KestruneProcessor::reset()
{
    chain.reset();
}

void KestruneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    // maxBlock stays 0 until the first prepareToPlay, and the slicing loop below would never
    // advance with it. The host's buffer is left as it came.
    if (maxBlock == 0 || numIn == 0 || numSamples == 0)
        return;

    // Once per host block, outside the loop, however many slices follow.
    chain.beginBlock (isNonRealtime());

    // A host may send more than it announced, so the block is cut to the buffers' size: with
    // maxBlock 512, 1200 samples run as 512, 512 and 176.
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int m = std::min (maxBlock, numSamples - start);
        // The host's buffer serves as input and output, so a slice is read in full here before
        // writeStereo overwrites the same range.
        channelmix::mixToMono (buffer, numIn, start, m, monoBuffer.data());
        chain.process (monoBuffer.data(), leftBuffer.data(), rightBuffer.data(), m);
        channelmix::holdPeak (outPeakL, leftBuffer.data(), m);
        channelmix::holdPeak (outPeakR, rightBuffer.data(), m);
        channelmix::writeStereo (leftBuffer.data(), rightBuffer.data(), buffer, numOut, start, m);
    }
}

double KestruneProcessor::getTailLengthSeconds() const
{
    return chain.getTailSeconds();
}

//==============================================================================
bool KestruneProcessor::loadSlot (Slot slot, const juce::File& file)
{
    // JUCE's CriticalSection is re-entrant, so applyFactoryRig can call this while it already
    // holds the lock.
    const juce::ScopedLock serialise (loadLock);

    const auto problem = loader.load (slot, file);
    // On failure only lastError changes: the slot's file, its stored paths and the preset name
    // still describe what is loaded.
    if (problem.isNotEmpty())
    {
        lastError = problem;
        return false;
    }

    finishSlotChange (slot, file);
    return true;
}

void KestruneProcessor::clearSlot (Slot slot)
{
    const juce::ScopedLock serialise (loadLock);

    loader.clear (slot);

    // lastError is left alone here, unlike after a successful load.
    slotFile[(size_t) slot] = {};
    ++stateVersion;
    setStateProperty (StateFormat::Keys::effectPresetName, juce::String());
    setStateProperty (slots[slot].pathKey, juce::String());
    setStateProperty (slots[slot].relPathKey, juce::String());
}

// Runs with loadLock held by loadSlot, which also keeps library.root from changing under a rescan
// while the relative path is worked out.
void KestruneProcessor::finishSlotChange (Slot slot, const juce::File& file)
{
    slotFile[(size_t) slot] = file.getFullPathName();
    lastError = {};
    ++stateVersion;

    // One changed slot means the state no longer matches the rig or preset it was named after, so
    // the name is emptied.
    setStateProperty (StateFormat::Keys::effectPresetName, juce::String());
    setStateProperty (slots[slot].pathKey, file.getFullPathName());
    setStateProperty (slots[slot].relPathKey, StateFormat::libraryRelativePath (file, library.root));
}

const AmpModel* KestruneProcessor::getActiveModel (Slot slot) const
{
    // The cabinet holds no AmpModel, so asking for it gives nullptr.
    return slot == pedal ? chain.pedalSlot.getActive() : slot == amp ? chain.ampSlot.getActive()
                                                                     : nullptr;
}

const AmpModel* KestruneProcessor::getRetiredModel (Slot slot) const
{
    return slot == pedal ? chain.pedalSlot.getRetired() : slot == amp ? chain.ampSlot.getRetired()
                                                                      : nullptr;
}

bool KestruneProcessor::hasPendingModel (Slot slot) const
{
    return slot == pedal ? chain.pedalSlot.hasPending() : slot == amp ? chain.ampSlot.hasPending()
                                                                      : false;
}

//==============================================================================
int KestruneProcessor::getNumPrograms()
{
    return (int) getFactoryRigs().size();
}

int KestruneProcessor::getCurrentProgram()
{
    return pendingProgram.current();
}

void KestruneProcessor::setCurrentProgram (int index)
{
    if (juce::isPositiveAndBelow (index, getNumPrograms()))
        pendingProgram.select (index);
}

const juce::String KestruneProcessor::getProgramName (int index)
{
    const auto& rigs = getFactoryRigs();

    if (index < 0 || index >= (int) rigs.size())
        return {};

    return juce::String::fromUTF8 (rigs[(size_t) index].name.c_str());
}

void KestruneProcessor::applyFactoryRig (int index)
{
    const auto& rigs = getFactoryRigs();

    if (index < 0 || index >= (int) rigs.size())
        return;

    // Held across the whole rig, so another thread's load cannot slip in between two slots.
    const juce::ScopedLock serialise (loadLock);
    pendingProgram.setCurrent (index);
    const auto& rig = rigs[(size_t) index];

    parameters.setPlainValue (paramid::input, rig.input);
    parameters.setPlainValue (paramid::gate, rig.gate);
    parameters.setPlainValue (paramid::boost, rig.boost);
    parameters.setPlainValue (paramid::output, rig.output);
    // A rig carries no value for level matching, so it is switched on for each of them.
    parameters.setPlainValue (paramid::levelMatch, 1.0f);
    // The mix doubles as the switch: a rig with delayMix 20 turns the delay on, one with 0 turns
    // it off.
    parameters.setPlainValue (paramid::delayOn, rig.delayMix > 0.0f ? 1.0f : 0.0f);
    parameters.setPlainValue (paramid::reverbOn, rig.reverbMix > 0.0f ? 1.0f : 0.0f);

    // A rig without delay (or reverb) leaves that effect's settings as the player left them.
    if (rig.delayMix > 0.0f)
    {
        parameters.setPlainValue (paramid::delayTime, rig.delayTime);
        parameters.setPlainValue (paramid::delayFeedback, rig.delayFeedback);
        parameters.setPlainValue (paramid::delayMix, rig.delayMix);
    }

    if (rig.reverbMix > 0.0f)
    {
        parameters.setPlainValue (paramid::reverbDecay, rig.reverbDecay);
        parameters.setPlainValue (paramid::reverbMix, rig.reverbMix);
    }

    // Indexed by slot number below, so the order must stay that of the Slot values: pedal, amp,
    // cab.
    const std::string* paths[] = { &rig.pedal, &rig.amp, &rig.cab };
    juce::StringArray problems;

    for (int s = pedal; s <= cab; ++s)
    {
        const auto slot = (Slot) s;
        const auto relative = juce::String::fromUTF8 (paths[s]->c_str());

        if (relative.isEmpty())
        {
            // The slot's on switch keeps its position; only a rig that names a file turns it on.
            clearSlot (slot);
            continue;
        }

        parameters.setPlainValue (slots[slot].onParameter, 1.0f);
        const auto file = library.resolve (relative);

        if (file.existsAsFile())
        {
            // Collected at once, because the next slot that loads successfully empties lastError.
            if (! loadSlot (slot, file))
                problems.add (lastError.get());
        }
        else
        {
            problems.add (juce::String (slots[slot].name) + " \"" + file.getFileName() + "\" is not in the library");
        }
    }

    // After the loads, each of which emptied it.
    setStateProperty (StateFormat::Keys::effectPresetName, juce::String::fromUTF8 (rig.name.c_str()));
    // Replaces whatever the single loads left; with no problems the joined text is empty, which
    // clears the error.
    lastError = problems.joinIntoString ("; ");
    ++stateVersion;

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
void KestruneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    effectstate::format().saveChunk (*this, destData, true);
}

void KestruneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    (void) effectstate::format().restoreChunk (*this, data, sizeInBytes);
}

void KestruneProcessor::restoreState (const juce::XmlElement& xml)
{
    effectstate::format().restore (*this, xml);
}

void KestruneProcessor::stateRestored (const juce::ValueTree& restored)
{
    effectstate::restored (*this, restored);
}

void KestruneProcessor::saveUserPreset (const juce::File& file)
{
    effectstate::savePreset (*this, file);
}

bool KestruneProcessor::loadUserPreset (const juce::File& file)
{
    const auto outcome = effectstate::loadPreset (*this, file);

    // A file that is no preset returns before the host is told anything. A preset with a slot that
    // failed still refreshes the host's display, yet returns false.
    if (outcome == effectstate::PresetLoad::notAPreset)
        return false;

    updateHostDisplay();
    return outcome == effectstate::PresetLoad::loaded;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KestruneProcessor();
}
