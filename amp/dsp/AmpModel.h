#pragma once

// One loaded capture of the effect: its model, where it came from, how loud it answers the
// loudness probe, and the output buffer it writes into.

#include <memory>
#include <string>
#include <vector>

#include "amp/dsp/ModelRate.h"
#include "nam/dsp.h"

/** A capture ready to run. Exclusively owned by one slot record at a time; built, prewarmed and
    measured on a loading thread, run on the audio thread, freed off the audio thread. */
struct AmpModel
{
    std::unique_ptr<nam::DSP> dsp;
    std::string path;
    double loudnessDb = 0.0;
    bool hasLoudness = false;

    /** Every output channel of the model writes here; its size is the largest block the model was
        last prepared for (ResetAndPrewarm), so a block never runs longer than that. */
    std::vector<float> outputBuffer;

    /** Sizes the output buffer and resets and prewarms the model for blocks of up to `block` frames
        at the model rate. Allocates; never call it on the audio thread. */
    void prepare (int block)
    {
        outputBuffer.assign ((size_t) block, 0.0f);
        dsp->ResetAndPrewarm (modelRate, block);
    }

    int preparedBlock() const { return (int) outputBuffer.size(); }
};
