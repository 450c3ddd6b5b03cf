/*
 * Runs the effect's signal chain and loads what it plays. A block is folded to mono and passes the
 * input gain, gate, pedal and amp captures, level match and cabinet, then the delay and reverb
 * make it stereo. Files are checked, loaded and probed under loadLock, away from the audio code,
 * and handed over through a pending slot or the cabinet mailbox, which the audio thread empties at
 * the start of a block using try-locks. Replaced captures are parked as retired so that the audio
 * thread does not free them. prepareToPlay must run before processBlock, since it sets every
 * buffer, ramp and block size used there.
 */
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "amp/LoudnessProbe.h"
#include "amp/PluginEditor.h"
#include "nam/get_dsp.h"

namespace
{
juce::AudioParameterFloatAttributes withLabel (const char* label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label);
}

// A centre of 0 means a linear range, so a skew centred on 0 cannot be asked for. Otherwise the
// centre value sits at half travel: Delay Time runs from 40 to 1200 ms with centre 380, so its
// knob shows 380 ms in the middle instead of 620.
std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const char* name, float min, float max,
                                                           float interval, float defaultValue, const char* label,
                                                           float centre = 0.0f)
{
    juce::NormalisableRange<float> range (min, max, interval);
    if (centre != 0.0f)
        range.setSkewForCentre (centre);

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                        withLabel (label));
}

std::unique_ptr<juce::AudioParameterBool> boolParameter (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}

// The outcomes are kept apart because loadCapture gives each its own message, while loadCabinet
// only asks whether the result is fine.
enum class FileKind
{
    // A folder ends up here too, because existsAsFile is false for directories.
    missing,
    notRegular,
    tooLarge,
    fine
};

/** Only plain files of a sane size are opened: a FIFO or a device would block the loading thread,
    and paths come from host state, presets and the environment as well as from the user. */
FileKind checkFile (const juce::File& file, juce::int64 maxBytes)
{
    if (! file.existsAsFile())
        return FileKind::missing;

    // The error_code overloads report failures instead of throwing, so a file that vanishes
    // between two checks becomes a refusal.
    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, error);

    if (error || ! std::filesystem::is_regular_file (status))
        return FileKind::notRegular;

    // The size is asked only once the file is known to be regular. A size that cannot be read
    // counts as too large, and a file of exactly maxBytes still passes.
    const auto size = std::filesystem::file_size (path, error);

    if (error || size > (std::uintmax_t) maxBytes)
        return FileKind::tooLarge;

    return FileKind::fine;
}
} // namespace

//==============================================================================
KestruneProcessor::KestruneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Kestrune", createLayout())
{
    // These pointers are looked up once so the audio thread never searches by name. An ID missing
    // from createLayout would give a null pointer that is later dereferenced, so an ID must be
    // changed in both places, and in the editor's tables where it appears there.
    inputParam = apvts.getRawParameterValue ("input");
    gateParam = apvts.getRawParameterValue ("gate");
    boostParam = apvts.getRawParameterValue ("boost");
    outputParam = apvts.getRawParameterValue ("output");
    pedalOnParam = apvts.getRawParameterValue ("pedalOn");
    ampOnParam = apvts.getRawParameterValue ("ampOn");
    cabOnParam = apvts.getRawParameterValue ("cabOn");
    levelMatchParam = apvts.getRawParameterValue ("levelMatch");
    delayOnParam = apvts.getRawParameterValue ("delayOn");
    delayTimeParam = apvts.getRawParameterValue ("delayTime");
    delayFeedbackParam = apvts.getRawParameterValue ("delayFeedback");
    delayMixParam = apvts.getRawParameterValue ("delayMix");
    reverbOnParam = apvts.getRawParameterValue ("reverbOn");
    reverbDecayParam = apvts.getRawParameterValue ("reverbDecay");
    reverbMixParam = apvts.getRawParameterValue ("reverbMix");

    library.scan (Library::findRoot());

    runEnvironmentHooks();
}

KestruneProcessor::~KestruneProcessor()
{
    // An asynchronous update still queued must not reach a half-destroyed processor.
    cancelPendingUpdate();
}

// Called while apvts is being constructed, so it must not touch other members. The IDs are what
// hosts and saved states refer to; changing one disconnects existing automation and sessions.
juce::AudioProcessorValueTreeState::ParameterLayout KestruneProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParameter ("input", "Input", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    layout.add (floatParameter ("gate", "Gate", -90.0f, -20.0f, 0.5f, -90.0f, "dB"));
    layout.add (floatParameter ("boost", "Boost", -18.0f, 18.0f, 0.1f, 0.0f, "dB"));
    layout.add (floatParameter ("output", "Output", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    layout.add (boolParameter ("pedalOn", "Pedal", true));
    layout.add (boolParameter ("ampOn", "Amp", true));
    layout.add (boolParameter ("cabOn", "Cab", true));
    layout.add (boolParameter ("levelMatch", "Level Match", true));
    layout.add (boolParameter ("delayOn", "Delay", false));
    layout.add (floatParameter ("delayTime", "Delay Time", 40.0f, 1200.0f, 1.0f, 380.0f, "ms", 380.0f));
    layout.add (floatParameter ("delayFeedback", "Delay Repeats", 0.0f, 90.0f, 0.1f, 30.0f, "%"));
    layout.add (floatParameter ("delayMix", "Delay Mix", 0.0f, 100.0f, 0.1f, 20.0f, "%"));
    layout.add (boolParameter ("reverbOn", "Reverb", false));
    layout.add (floatParameter ("reverbDecay", "Reverb Decay", 0.3f, 8.0f, 0.01f, 2.0f, "s", 2.0f));
    layout.add (floatParameter ("reverbMix", "Reverb Mix", 0.0f, 100.0f, 0.1f, 20.0f, "%"));
    return layout;
}

// Only mono to mono and stereo to stereo pass; a mono input with a stereo output is refused
// because both sets must be equal.
bool KestruneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* KestruneProcessor::createEditor()
{
    return new KestruneEditor (*this);
}

// Holds loadLock because finishSlotChange reads library.root under the same lock. The version
// rises only after the scan, so a reader that notices the new number finds the finished library.
void KestruneProcessor::rescanLibrary (const juce::File& root)
{
    {
        const juce::ScopedLock serialise (loadLock);
        library.scan (root);
    }
    ++stateVersion;
}

//==============================================================================
void KestruneProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // The sample rate and block size come first because everything below derives from them. Hosts
    // may announce tiny blocks, so at least 16 frames are reserved; longer blocks are cut into
    // chunks of maxBlock in processBlock.
    sampleRate = newSampleRate;
    maxBlock = std::max (16, maximumExpectedSamplesPerBlock);

    monoBuffer.assign ((size_t) maxBlock, 0.0f);
    leftBuffer.assign ((size_t) maxBlock, 0.0f);
    rightBuffer.assign ((size_t) maxBlock, 0.0f);

    prepareDelayAndReverb();

    // Wet levels glide over 0.05 s, which is 2400 steps at 48 kHz. They start on their present
    // values, so playback does not open with a fade.
    const auto wetSteps = (int) std::floor (0.05 * sampleRate);
    delayWet.reset (wetSteps);
    reverbWet.reset (wetSteps);
    delayWet.setCurrentAndTargetValue (isOn (delayOnParam) ? delayMixParam->load() / 100.0f : 0.0f);
    reverbWet.setCurrentAndTargetValue (isOn (reverbOnParam) ? reverbMixParam->load() / 100.0f : 0.0f);

    // This also sets modelBlock, so it has to precede the slot settling below. The host is told
    // about the latency only when it differs.
    const int latency = prepareModelRatePath();
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    {
        // Publishing the new block size and settling both slots happen under one lock. setModel
        // compares against modelPrepareBlock under the same lock, so it cannot slip in a capture
        // prepared for the old size between the two steps.
        const juce::SpinLock::ScopedLockType lock (modelLock);
        modelPrepareBlock = modelBlock;
        settleSlot (pedalSlot);
        settleSlot (ampSlot);
    }

    // The waiting file is queued before prepare, because the convolution's prepare finishes the
    // most recently queued response and makes it ready for the first block.
    takeOverCabinet (true);
    cabSpec = { sampleRate, (juce::uint32) maxBlock, 1 };
    cabNeedsPrepare.store (false);
    cabEngine.prepare (cabSpec);

    // Gate and cabinet share a one-channel spec, since both work on the mono sum.
    noiseGate.prepare (cabSpec);
    noiseGate.setRatio (8.0f);
    noiseGate.setAttack (1.0f);
    noiseGate.setRelease (80.0f);
    noiseGate.setThreshold (gateParam->load());

    const auto gainSteps = (int) std::floor (0.03 * sampleRate);
    for (auto* gain : { &inputGain, &outputGain, &levelMatchGain })
    {
        // These three start at unity and glide to their targets from the first block on, over 0.03
        // s or 1440 steps at 48 kHz. The boost below starts directly on its parameter value
        // instead.
        gain->reset (gainSteps);
        gain->setCurrentAndTargetValue (1.0f);
    }

    // The boost lives at the model rate: 0.03 s there, whatever the host runs at.
    boostGain.reset (1440);
    boostGain.setCurrentAndTargetValue (dbToGain (boostParam->load()));
}

void KestruneProcessor::releaseResources()
{
    // Clears only the convolution's history. Captures stay in their slots, and the next
    // prepareToPlay prepares them again.
    cabEngine.reset();
}

// The prepareToPlay counterpart of takeOverPendingModels, called with modelLock held. Freeing and
// allocating are acceptable here, so a retired capture is dropped at once instead of delaying the
// swap. A pending null pointer is a cleared slot and simply leaves active empty.
void KestruneProcessor::settleSlot (ModelSlot& slot)
{
    if (slot.hasPending.load())
    {
        slot.retired.reset();
        slot.retired = std::move (slot.active);
        slot.active = std::move (slot.pending);
        slot.hasPending.store (false);
    }

    if (slot.active != nullptr)
    {
        try
        {
            slot.active->prepare (modelBlock);
        }
        catch (...)
        {
            // A capture that cannot be prepared for the new block size must not run with the old
            // one; the host gets no exception from us.
            slot.retired.reset();
            slot.retired = std::move (slot.active);
        }
    }
}

//==============================================================================
void KestruneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    // Besides skipping empty blocks, this stops a maxBlock of 0 from reaching the chunk loop,
    // which would then never advance.
    if (maxBlock == 0 || numIn == 0 || numSamples == 0)
        return;

    if (isNonRealtime())
    {
        // Offline the render may wait: the response queued since the last block is installed
        // synchronously, so it is heard from this block on.
        if (cabNeedsPrepare.exchange (false))
        {
            // The flag was cleared before the mailbox is read. A load landing in between raises it
            // again, which costs at most one extra prepare and never loses a response.
            takeOverCabinet (true);
            cabEngine.prepare (cabSpec);
        }
    }
    else
    {
        takeOverCabinet (false);
    }

    // Swaps happen only here, before the running flags are worked out, so a capture cannot change
    // or vanish in the middle of a block.
    takeOverPendingModels();

    // Decided once per block and then relied on by runModels, which dereferences the active
    // capture without another null check.
    pedalRunning = pedalSlot.active != nullptr && isOn (pedalOnParam);
    ampRunning = ampSlot.active != nullptr && isOn (ampOnParam);

    inputGain.setTargetValue (dbToGain (inputParam->load()));
    outputGain.setTargetValue (dbToGain (outputParam->load()));
    boostGain.setTargetValue (dbToGain (boostParam->load()));
    const float gateDb = gateParam->load();
    noiseGate.setThreshold (gateDb);
    updateDelayAndReverbTargets();
    delayWet.setTargetValue (isOn (delayOnParam) ? delayMixParam->load() / 100.0f : 0.0f);
    reverbWet.setTargetValue (isOn (reverbOnParam) ? reverbMixParam->load() / 100.0f : 0.0f);
    // Must follow the model takeover and the running flags, as it reads the loudness of the
    // capture that is about to play.
    levelMatchGain.setTargetValue (levelMatchTarget (pedalRunning, ampRunning));

    // The threshold moves in steps of 0.5 dB from -90, so -89.75 lies halfway between the lowest
    // two settings: at -90 the gate is bypassed, at -89.5 it works.
    const bool gateActive = gateDb > -89.75f;
    const bool cabActive = cabLoaded.load() && isOn (cabOnParam);
    float* mono = monoBuffer.data();
    float* left = leftBuffer.data();
    float* right = rightBuffer.data();

    // A host block longer than announced is handled in pieces: with maxBlock 512, 1200 samples run
    // as 512, 512 and 176. The scratch buffers hold maxBlock samples and must never be given more.
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int m = std::min (maxBlock, numSamples - start);

        juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0, start), m);
        if (numIn >= 2)
        {
            // Channels are averaged rather than summed, so 0.4 on the left and 0.2 on the right
            // give 0.3, and identical channels keep their level.
            for (int ch = 1; ch < numIn; ++ch)
                juce::FloatVectorOperations::add (mono, buffer.getReadPointer (ch, start), m);

            juce::FloatVectorOperations::multiply (mono, 1.0f / (float) numIn, m);
        }

        for (int i = 0; i < m; ++i)
            mono[i] *= inputGain.getNextValue();

        if (gateActive)
            for (int i = 0; i < m; ++i)
                mono[i] = noiseGate.processSample (0, mono[i]);

        runCaptureStage (m);

        for (int i = 0; i < m; ++i)
            mono[i] *= levelMatchGain.getNextValue();

        if (cabActive)
        {
            float* channels[1] = { mono };
            juce::dsp::AudioBlock<float> block (channels, 1, (size_t) m);
            cabEngine.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        for (int i = 0; i < m; ++i)
        {
            // The delay's output feeds the reverb and also passes straight on, so echoes are
            // reverberated too. Both wet ramps advance once per sample even when their effect is
            // off, which lets a switch fade in or out while the lines keep running.
            const float d = delaySample (mono[i], delayWet.getNextValue());
            float revL = 0.0f, revR = 0.0f;
            reverbSample (d, revL, revR);
            const float r = reverbWet.getNextValue();
            const float g = outputGain.getNextValue();
            left[i] = (d + r * revL) * g;
            right[i] = (d + r * revR) * g;
        }

        // The meter peaks are taken after the output gain and before a mono output folds the two
        // sides together.
        updatePeak (outPeakL, left, m);
        updatePeak (outPeakR, right, m);

        if (numOut == 1)
        {
            float* out = buffer.getWritePointer (0, start);
            for (int i = 0; i < m; ++i)
                out[i] = (left[i] + right[i]) * 0.5f;
        }
        else
        {
            juce::FloatVectorOperations::copy (buffer.getWritePointer (0, start), left, m);
            juce::FloatVectorOperations::copy (buffer.getWritePointer (1, start), right, m);
            for (int ch = 2; ch < numOut; ++ch)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (ch, start), m);
        }
    }
}

// With both captures running the amp's loudness counts, because it plays last; the pedal's is used
// only when the amp rests. The target is -18 dB: a capture measured at -12 gets -6 dB, one at -30
// gets +12 dB, within the limit. Without a finite measurement the gain stays at unity.
float KestruneProcessor::levelMatchTarget (bool pedalActive, bool ampActive) const noexcept
{
    if (! (pedalActive || ampActive) || ! isOn (levelMatchParam))
        return 1.0f;

    const AmpModel* reference = ampActive ? ampSlot.active.get() : pedalSlot.active.get();

    if (reference == nullptr || ! reference->hasLoudness || ! std::isfinite (reference->loudnessDb))
        return 1.0f;

    // A capture with an absurd measured loudness must not silence the chain or blow it up.
    const auto db = juce::jlimit (-maxLevelMatchDb, maxLevelMatchDb, (float) (-18.0 - reference->loudnessDb));
    return dbToGain (db);
}

void KestruneProcessor::updatePeak (std::atomic<float>& peak, const float* samples, int numSamples) noexcept
{
    float chunkPeak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        chunkPeak = std::max (chunkPeak, std::abs (samples[i]));

    // The editor takes the value with an exchange of 0; never lose a larger peak to that race.
    float present = peak.load();
    // A failed exchange reloads present, so the loop ends either when this chunk's peak is stored
    // or when a value at least as large is already there.
    while (chunkPeak > present && ! peak.compare_exchange_weak (present, chunkPeak))
    {
    }
}

// Adds the tails of the effects that are switched on. A 380 ms delay at 30 % repeats counts 0.38 *
// (1 + 3) = 1.52 s; 1200 ms at 90 % would give 12 s and is capped at 8.
double KestruneProcessor::getTailLengthSeconds() const
{
    double tail = 0.0;

    if (isOn (reverbOnParam))
        tail += reverbDecayParam->load();

    if (isOn (delayOnParam))
        tail += std::min (8.0, delayTimeParam->load() / 1000.0 * (1.0 + delayFeedbackParam->load() / 10.0));

    return tail;
}

//==============================================================================
// The capture stage. Captures always run at 48 kHz; at other host rates the chunk is converted to
// 48 kHz and back around runModels.

int KestruneProcessor::prepareModelRatePath()
{
    const int latency = modelRatePath.prepare (sampleRate, maxBlock);
    modelBlock = modelRatePath.getModelBlock();
    return latency;
}

void KestruneProcessor::runCaptureStage (int numSamples) noexcept
{
    // The callback's count is in 48 kHz frames and can differ from numSamples: 480 host samples at
    // 96 kHz correspond to about 240. The boost ramp inside runModels therefore counts model-rate
    // frames.
    modelRatePath.process (monoBuffer.data(), numSamples, [this] (float* samples, int count) { runModels (samples, count); });
}

void KestruneProcessor::runModels (float* samples, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // The boost sits between pedal and amp, so it changes how hard the amp capture is driven, and
    // it has no effect while the pedal is not running.
    if (pedalRunning)
    {
        runCapture (*pedalSlot.active, samples, numSamples);
        for (int i = 0; i < numSamples; ++i)
            samples[i] *= boostGain.getNextValue();
    }
    else
    {
        // The boost ramp keeps time while the pedal rests, so it never resumes mid-ramp.
        boostGain.skip (numSamples);
    }

    if (ampRunning)
        runCapture (*ampSlot.active, samples, numSamples);
}

void KestruneProcessor::runCapture (AmpModel& model, float* samples, int numSamples) noexcept
{
    // Never hand a capture more frames than it was prepared for, whatever a host sends.
    const int block = std::max (1, model.preparedBlock());
    float* outputs[8];
    // All output channels write into one scratch buffer. The eight pointers match the limit of
    // eight outputs that loadCapture enforces, so raising one means raising the other.
    std::fill (std::begin (outputs), std::end (outputs), model.outputBuffer.data());

    // The result is copied back over its own input piece by piece. With a prepared block of 64,
    // 150 samples run as 64, 64 and 22; the floor of 1 on block keeps this loop advancing.
    for (int start = 0; start < numSamples; start += block)
    {
        const int n = std::min (block, numSamples - start);
        float* inputs[1] = { samples + start };
        model.dsp->process (inputs, outputs, n);
        std::copy_n (model.outputBuffer.data(), n, samples + start);
    }
}

//==============================================================================
// Delay and reverb: they run at the host rate after the cabinet, whether switched on or not (the
// switches only set their wet levels).

void KestruneProcessor::prepareDelayAndReverb()
{
    // The delay time is taken from the parameter at the new rate: a time kept in samples of the old
    // rate could point past the end of the new line.
    delay.prepare (sampleRate, delayTimeParam->load());
    delay.setParameters (delayTimeParam->load(), delayFeedbackParam->load());
    reverb.prepare (sampleRate);
    reverb.setDecay (reverbDecayParam->load());
}

void KestruneProcessor::updateDelayAndReverbTargets() noexcept
{
    delay.setParameters (delayTimeParam->load(), delayFeedbackParam->load());
    reverb.setDecay (reverbDecayParam->load());
}

float KestruneProcessor::delaySample (float x, float wet) noexcept
{
    return delay.process (x, wet);
}

void KestruneProcessor::reverbSample (float d, float& left, float& right) noexcept
{
    reverb.process (d, left, right);
}

//==============================================================================
void KestruneProcessor::takeOverPendingModels() noexcept
{
    if (! pedalSlot.hasPending.load() && ! ampSlot.hasPending.load())
        return;

    // The audio thread never waits: if a loader holds the lock, the old captures play on and the
    // next block tries again.
    const juce::SpinLock::ScopedTryLockType lock (modelLock);
    if (! lock.isLocked())
        return;

    for (auto* slot : { &pedalSlot, &ampSlot })
    {
        // The swap needs an empty retired place, because overwriting a capture there would free it
        // on the audio thread. Otherwise the pending one stays put until retired has been emptied,
        // as setModel does.
        if (slot->hasPending.load() && slot->retired == nullptr)
        {
            slot->retired = std::move (slot->active);
            slot->active = std::move (slot->pending);
            slot->hasPending.store (false);
        }
    }
}

void KestruneProcessor::takeOverCabinet (bool waitForLock) noexcept
{
    // The flag is read without the lock first, so blocks with nothing waiting cost one atomic
    // load. handOver reads it again under the lock, where it is decisive.
    if (! cabMailboxFresh.load())
        return;

    const auto handOver = [this]
    {
        if (cabMailboxFresh.load())
        {
            // Called under the mailbox lock, so the mailbox keeps its reference to the path while
            // the engine takes its own: nothing is freed here.
            cabEngine.loadImpulseResponse (cabMailboxFile, juce::dsp::Convolution::Stereo::no,
                                           juce::dsp::Convolution::Trim::yes, 0,
                                           juce::dsp::Convolution::Normalise::yes);
            cabMailboxFresh.store (false);
        }
    };

    if (waitForLock)
    {
        const juce::SpinLock::ScopedLockType lock (cabMailboxLock);
        handOver();
    }
    else
    {
        // If loadCabinet is just writing the mailbox, the flag stays set and a later block picks
        // the file up.
        const juce::SpinLock::ScopedTryLockType lock (cabMailboxLock);
        if (lock.isLocked())
            handOver();
    }
}

//==============================================================================
bool KestruneProcessor::loadSlot (Slot slot, const juce::File& file)
{
    // Serialises loads, clears and rescans, so two threads cannot interleave their changes to a
    // slot and its stored paths. On failure the slot, its file and the state properties stay as
    // they were, and only lastError changes.
    const juce::ScopedLock serialise (loadLock);

    if (slot == cab)
    {
        if (! loadCabinet (file))
            return false;
    }
    else
    {
        auto model = loadCapture (file);
        if (model == nullptr)
            return false;

        // setModel may have to prepare the capture for another block size, and that can throw. It
        // happens before anything is published, so the slot still holds its previous capture.
        try
        {
            setModel (slot == pedal ? pedalSlot : ampSlot, std::move (model));
        }
        catch (const std::exception& e)
        {
            lastError = "Could not load " + file.getFileName() + ": " + e.what();
            return false;
        }
        catch (...)
        {
            lastError = "Could not load " + file.getFileName();
            return false;
        }
    }

    finishSlotChange (slot, file);
    return true;
}

bool KestruneProcessor::loadCabinet (const juce::File& file)
{
    const auto failed = [&]
    {
        lastError = "Could not read cabinet IR: " + file.getFileName();
        return false;
    };

    if (checkFile (file, maxCabinetFileBytes) != FileKind::fine)
        return failed();

    {
        // The reader is opened only to validate the file and is closed again; the convolution
        // engine reads the file itself later. A response needs at least 8 samples, and the rate
        // floor of 1 keeps a header with rate 0 from making the limit zero.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr || reader->lengthInSamples < 8
            || (double) reader->lengthInSamples > maxCabinetSeconds * std::max (reader->sampleRate, 1.0))
            return failed();
    }

    {
        // The mailbox is filled before cabNeedsPrepare is raised, so an offline render that sees
        // the flag finds the file. A second load before the takeover replaces the first.
        const juce::SpinLock::ScopedLockType lock (cabMailboxLock);
        cabMailboxFile = file;
        cabMailboxFresh.store (true);
    }

    cabLoaded.store (true);
    cabNeedsPrepare.store (true);
    return true;
}

// Builds a complete capture without touching any slot and returns null with lastError set when it
// refuses one. All slow work, the loudness probe included, is done before the audio thread can see
// the object.
std::unique_ptr<AmpModel> KestruneProcessor::loadCapture (const juce::File& file)
{
    const auto name = file.getFileName();

    switch (checkFile (file, maxCaptureFileBytes))
    {
        case FileKind::missing:
            lastError = "File not found: " + name;
            return nullptr;
        case FileKind::notRegular:
            lastError = "Could not load " + name + ": not a regular file";
            return nullptr;
        case FileKind::tooLarge:
            lastError = "Could not load " + name + ": the file is too large";
            return nullptr;
        case FileKind::fine:
            break;
    }

    auto model = std::make_unique<AmpModel>();

    // A capture that throws while it loads, warms up or plays the probe is refused like one that
    // does not load at all; the slot keeps what it had.
    try
    {
        model->dsp = nam::get_dsp (std::filesystem::path (file.getFullPathName().toStdString()), nam::DspLoadOptions {});

        if (model->dsp == nullptr)
        {
            lastError = "Could not load " + name;
            return nullptr;
        }

        const int ins = model->dsp->GetNumInputChannels();
        const int outs = model->dsp->GetNumOutputChannels();
        if (ins != 1 || outs < 1 || outs > 8)
        {
            lastError = name + ": only mono captures are supported";
            return nullptr;
        }

        // A rate of zero or below means the capture states none, and it is accepted. The tolerance
        // of 0.5 Hz absorbs rounding; a 44100 Hz capture is refused with "44.1 kHz" in the
        // message.
        const double rate = model->dsp->GetExpectedSampleRate();
        if (rate > 0.0 && std::abs (rate - modelRate) > 0.5)
        {
            lastError = name + ": captured at " + juce::String (rate / 1000.0, 1) + " kHz; only 48 kHz captures are supported";
            return nullptr;
        }

        model->path = file.getFullPathName().toStdString();

        // The probe runs at its own block size, which setModel later corrects if the audio side
        // needs another.
        model->prepare (loudnessprobe::blockSize);
        const auto loudness = loudnessprobe::measure (*model->dsp, model->outputBuffer);
        model->hasLoudness = loudness.hasLoudness;
        model->loudnessDb = loudness.loudnessDb;
    }
    catch (const std::exception& e)
    {
        lastError = "Could not load " + name + ": " + e.what();
        return nullptr;
    }
    catch (...)
    {
        lastError = "Could not load " + name;
        return nullptr;
    }

    return model;
}

void KestruneProcessor::setModel (ModelSlot& slot, std::unique_ptr<AmpModel> model)
{
    // Declared outside the loop so the replaced captures are destroyed on return, after the spin
    // lock is released and on the loading thread.
    std::unique_ptr<AmpModel> oldPending, oldRetired;

    for (;;)
    {
        int block = 0;
        {
            const juce::SpinLock::ScopedLockType lock (modelLock);
            // A block of 0 means no size has been set yet; the capture is published as it is and
            // settleSlot prepares it later. Otherwise a capture probed at one size while 512 is
            // needed fails the test, is prepared for 512 below and passes on the next round.
            block = modelPrepareBlock;

            // Publish only a capture prepared for the block size the audio thread runs now: a
            // prepareToPlay that changed it while this one was being prepared sends it round again.
            if (model == nullptr || block == 0 || model->preparedBlock() == block)
            {
                oldPending = std::move (slot.pending);
                // Emptying retired here also clears the way for the audio thread to take the new
                // capture.
                oldRetired = std::move (slot.retired);
                slot.pending = std::move (model);
                slot.hasPending.exchange (true);
                break;
            }
        }

        // Done without the lock, because preparing can take long and the audio thread would miss
        // its takeover meanwhile.
        model->prepare (block);
    }
}

// A cleared cabinet is merely bypassed: the engine keeps its response and processBlock skips it.
// For a capture slot, a null model is published like any other and takes the old one out at the
// next takeover.
void KestruneProcessor::clearSlot (Slot slot)
{
    const juce::ScopedLock serialise (loadLock);

    if (slot == cab)
        cabLoaded.store (false);
    else
        setModel (slot == pedal ? pedalSlot : ampSlot, nullptr);

    slotFile[(size_t) slot] = {};
    ++stateVersion;
    setStateProperty ("preset", juce::String());
    setStateProperty (pathKeys[slot], juce::String());
    setStateProperty (relPathKeys[slot], juce::String());
}

void KestruneProcessor::finishSlotChange (Slot slot, const juce::File& file)
{
    slotFile[(size_t) slot] = file.getFullPathName();
    lastError = {};
    ++stateVersion;

    // Files inside the library also get a path relative to its root, with forward slashes on every
    // platform, such as "amps/clean.nam". A file from elsewhere stores an empty one.
    juce::String relative;
    if (library.root != juce::File() && file.isAChildOf (library.root))
        relative = file.getRelativePathFrom (library.root).replaceCharacter ('\\', '/');

    // Every slot change empties the rig name, so code that loads a whole rig has to set "preset"
    // after its slots.
    setStateProperty ("preset", juce::String());
    setStateProperty (pathKeys[slot], file.getFullPathName());
    setStateProperty (relPathKeys[slot], relative);
}

// Reads the slot without a lock and returns a pointer the slot still owns, so it is valid only
// until the next takeover or prepare moves the capture on. The cabinet has no capture and gives
// null.
const AmpModel* KestruneProcessor::getActiveModel (Slot slot) const
{
    return slot == pedal ? pedalSlot.active.get() : slot == amp ? ampSlot.active.get() : nullptr;
}

const AmpModel* KestruneProcessor::getRetiredModel (Slot slot) const
{
    return slot == pedal ? pedalSlot.retired.get() : slot == amp ? ampSlot.retired.get() : nullptr;
}

bool KestruneProcessor::hasPendingModel (Slot slot) const
{
    return slot == pedal ? pedalSlot.hasPending.load() : slot == amp ? ampSlot.hasPending.load() : false;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plugin wrapper calls this for each instance and owns the returned object.
    return new KestruneProcessor();
}
