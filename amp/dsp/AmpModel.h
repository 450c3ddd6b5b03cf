#pragma once

// One loaded capture of the effect: its model, where it came from, how loud it answers the
// loudness probe, and the output buffer it writes into; and the slot that hands captures to the
// audio thread.

#include <memory>
#include <string>
#include <vector>

#include "amp/dsp/ModelRate.h"
#include "nam/dsp.h"
#include "realtime/HandOverSlot.h"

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

/** One of the chain's capture slots (pedal, amp): the hand-over of captures to the audio thread
    (a HandOverSlot keyed by the model block the audio side runs), so that every capture reaches the
    audio thread reset and prewarmed for that block, whatever state its loading left it in. Threads
    as HandOverSlot's: `publish` and `clear` on the loading thread, `prepare` while audio is stopped,
    `takeOver` and `getActive` on the audio thread. */
class CaptureSlot
{
public:
    /** Hands `model` to the audio thread, prepared for the block in force, and frees what it
        replaces. When preparing throws, the slot is unchanged and the exception reaches the
        caller. */
    void publish (std::unique_ptr<AmpModel> model) { slot.publish (std::move (model), prepareCapture); }

    /** The audio thread's next hand-over empties the slot. */
    void clear() { slot.clear(); }

    /** Audio stopped: the audio side runs blocks of up to `block` model-rate frames from now on. A
        waiting capture is taken over, and the capture in the slot is prepared for them (retired
        when it cannot be). */
    void prepare (int block) { slot.settle (block, prepareCapture); }

    /** Audio thread: takes a waiting capture over, unless a loading thread holds the slot at that
        moment (the next block tries again). */
    bool takeOver() noexcept { return slot.takeOver(); }

    AmpModel* getActive() const noexcept { return slot.getActive(); }
    const AmpModel* getRetired() const noexcept { return slot.getRetired(); }
    bool hasPending() const noexcept { return slot.hasPending(); }

private:
    static void prepareCapture (AmpModel& model, int block) { model.prepare (block); }

    HandOverSlot<AmpModel> slot;
};
