#include "amp/plugin/SlotLoader.h"

#include <filesystem>

#include "amp/dsp/LoudnessProbe.h"
#include "amp/dsp/ModelRate.h"
#include "io/InputFile.h"
#include "nam/get_dsp.h"

juce::String SlotLoader::load (EffectSlots::Slot slot, const juce::File& file)
{
    if (slot == EffectSlots::cab)
        return loadCabinet (file);

    return loadCapture (slot == EffectSlots::pedal ? chain.pedalSlot : chain.ampSlot, file);
}

void SlotLoader::clear (EffectSlots::Slot slot)
{
    if (slot == EffectSlots::cab)
        chain.cabinet.clear();
    else
        (slot == EffectSlots::pedal ? chain.pedalSlot : chain.ampSlot).clear();
}

juce::String SlotLoader::loadCabinet (const juce::File& file)
{
    // The file is read here, through the same door and limits as when its engine is built, so that a
    // file refused now is refused with its reason before anything is queued.
    std::string problem;
    (void) CabinetResponse::read (file, problem);
    if (! problem.empty())
        return "Could not read cabinet IR: " + file.getFileName() + ": " + juce::String::fromUTF8 (problem.c_str());

    chain.cabinet.queue (file);
    return {};
}

juce::String SlotLoader::loadCapture (CaptureSlot& slot, const juce::File& file)
{
    const auto name = file.getFileName();

    // A folder is there but is no capture: saying "not found" would send the user looking for it.
    if (file.isDirectory())
        return "Could not load " + name + ": it is a folder, not a capture file";

    switch (InputFile::open (file.getFullPathName().toStdString(), (std::uint64_t) maxCaptureFileBytes).problem())
    {
        case InputFile::Problem::missing:
        case InputFile::Problem::folder:
            return "File not found: " + name;
        case InputFile::Problem::notRegular:
            return "Could not load " + name + ": not a regular file";
        case InputFile::Problem::tooLarge:
            return "Could not load " + name + ": the file is too large";
        // A file that is there but cannot be opened fails in the model loader, with its reason.
        case InputFile::Problem::none:
        case InputFile::Problem::unreadable:
            break;
    }

    // A capture that throws while it loads, warms up, plays the probe or is prepared for the
    // audio thread is refused like one that does not load at all; the slot keeps what it had.
    try
    {
        auto model = std::make_unique<AmpModel>();
        model->dsp = nam::get_dsp (std::filesystem::path (file.getFullPathName().toStdString()), nam::DspLoadOptions {});

        if (model->dsp == nullptr)
            return "Could not load " + name;

        const int ins = model->dsp->GetNumInputChannels();
        const int outs = model->dsp->GetNumOutputChannels();
        if (ins != 1 || outs < 1 || outs > 8)
            return name + ": only mono captures are supported";

        const double rate = model->dsp->GetExpectedSampleRate();
        if (rate > 0.0 && std::abs (rate - modelRate) > 0.5)
            return name + ": captured at " + juce::String (rate / 1000.0, 1) + " kHz; only 48 kHz captures are supported";

        model->path = file.getFullPathName().toStdString();

        model->prepare (loudnessprobe::blockSize);
        const auto loudness = loudnessprobe::measure (*model->dsp, model->outputBuffer);
        model->hasLoudness = loudness.hasLoudness;
        model->loudnessDb = loudness.loudnessDb;

        // The probe leaves the capture in the state of the noise it played: whatever path loaded
        // it, the audio thread receives it reset and prewarmed for the block size it runs.
        slot.publish (std::move (model));
    }
    catch (const std::exception& e)
    {
        return "Could not load " + name + ": " + e.what();
    }
    catch (...)
    {
        return "Could not load " + name;
    }

    return {};
}
