/*
 * Connects the host to the guitar engine. Each block lets PickupBanks hand over a finished sample
 * bank, copies the parameters into the engine's settings, plays the MIDI into one mono buffer and
 * copies that to the output channels. Styles, presets and restored states act on the sound through
 * the parameters, which the next block reads. Samples take longer: a pickup change is a request to
 * the loader, and beginBlock swaps the bank in once it has arrived. Style changes pass through
 * pendingProgram, which calls back applyStyleNow.
 */
#include "guitar/plugin/GuitarProcessor.h"

#include <algorithm>
#include <cmath>

#include "guitar/editor/GuitarEditor.h"
#include "guitar/plugin/PlayingStyle.h"

//==============================================================================
GuitarProcessor::GuitarProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "KestruneGuitar", guitar::Parameters::createLayout())
{
    // -1 means no fret sounds; 0 would count as a fret until the engine first publishes its own
    // values.
    for (auto& fret : engine.displayFret)
        fret.store (-1);

    // Loading starts here instead of waiting for the first block to notice the pickup.
    pickupBanks.request (parameters.pickupIndex());
}

GuitarProcessor::~GuitarProcessor()
{
    teardownLock.hold();
    // A style still waiting is cancelled first, since applying it would write to the parameters
    // and the state tree. Then stop() waits for the loader to end and takes the bank away from the
    // engine, while both still exist.
    pendingProgram.cancel();
    pickupBanks.stop();
    monoBuffer = {};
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
    // Sized here so that processBlock need not allocate for blocks up to the announced length; a
    // host announcing 0 still gets 16 samples.
    monoBuffer.assign ((size_t) std::max (maximumExpectedSamplesPerBlock, 16), 0.0f);
    // A rate that is no finite positive number is refused and the engine keeps its old one.
    (void) engine.prepare (sampleRate);
    player.prepare();
    // Follows engine.prepare because it counts on silent voices: the bank let go last is released
    // only when no voice fades on it.
    pickupBanks.prepare();
}

void GuitarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // Stands before the return for empty blocks, so a block of 0 samples still requests a changed
    // pickup and takes over a finished bank. In an offline render it waits for the loader first.
    pickupBanks.beginBlock (parameters.pickupIndex(), isNonRealtime());

    engine.setSettings (parameters.engineSettings());

    if (n <= 0)
        return;

    // The only allocation on the audio path, when a host exceeds the block size it prepared for.
    if (monoBuffer.size() < (size_t) n)
        monoBuffer.resize ((size_t) n, 0.0f);

    player.process (midi, monoBuffer.data(), n);

    // The engine's sound is mono, so a stereo output carries the same samples left and right.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom (channel, 0, monoBuffer.data(), n);
}

//==============================================================================
int GuitarProcessor::getDisplayFret (int string) const noexcept
{
    return juce::isPositiveAndBelow (string, guitar::numStrings) ? (int) engine.displayFret[(size_t) string].load() : -1;
}

juce::File GuitarProcessor::getSampleRoot() const
{
    return guitar::PickupBanks::sampleRoot();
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
    // An index outside the styles is dropped here, because applyStyleNow indexes the table
    // unchecked.
    if (juce::isPositiveAndBelow (index, guitar::numStyles))
        pendingProgram.select (index);
}

void GuitarProcessor::applyStyle (int index)
{
    // Uses choose where the host's path uses select, so picking the current style again brings its
    // values back.
    if (juce::isPositiveAndBelow (index, guitar::numStyles))
        pendingProgram.choose (index);
}

void GuitarProcessor::applyStyleNow (int p)
{
    const auto& style = guitar::styles[(size_t) p];
    using P = guitar::Parameters;
    // Volume and wheel range are left out, so the player's own settings for them survive a change
    // of style. Values are in the parameters' units: mute and tone in percent, not the engine's
    // 0..1.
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

    // Emptying the preset name keeps a preset applied earlier from being shown as the source of
    // these values.
    stateTree.set ({ { StateFormat::Keys::program, p }, { StateFormat::Keys::guitarPresetName, juce::String() } });
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
const StateFormat& GuitarProcessor::stateFormat()
{
    // Built once, on the first call, and shared by all instances in the process; C++ makes this
    // initialisation thread-safe.
    static const StateFormat format ({ "KestruneGuitar", "Kestrune Guitar", StateFormat::Keys::guitarPresetName, {}, {}, guitar::parameterRows });
    return format;
}

void GuitarProcessor::stateRestored (const juce::ValueTree& restored)
{
    // A state without the property counts as style 0, and an index past the end becomes the last
    // style. The index is only recorded, since playing the style would overwrite the restored
    // parameters.
    pendingProgram.setCurrent (std::clamp ((int) restored.getProperty (StateFormat::Keys::program, 0), 0, guitar::numStyles - 1));
    // Starts loading the restored pickup without waiting for a block; the loader skips the work if
    // that bank is already loaded.
    pickupBanks.request (parameters.pickupIndex());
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
    // The host is told to refresh only after success, as a refused file has changed nothing.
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
    // Name and width are taken in one read, so a restore on another thread cannot pair the name of
    // one state with the width of another.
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
