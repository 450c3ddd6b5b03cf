/*
 * Works out where a note is played and which voice sounds it, keeping no state between calls.
 * recordedStrings gives the per-string flags that choosePlace needs in its request, and
 * choosePlace scores each usable string. handAfter turns a fret into the hand position for a later
 * request; voiceToTake looks at the voices alone.
 */
#include "guitar/dsp/Fingering.h"

#include "guitar/dsp/SampleBank.h"

namespace guitar::fingering
{
Place choosePlace (const Request& request) noexcept
{
    const auto& costs = handCosts;
    double bestCost = costs.none;
    Place best;

    // Strings in index order, and only a cheaper candidate replaces the best: a tie stays with the
    // string of lower index, the higher-sounding one.
    for (int i = 0; i < numStrings; ++i)
    {
        const int fret = request.note - openStringNote[(size_t) i];
        if (fret < 0 || fret > highestFret || ! request.recorded[(size_t) i])
            continue;

        double cost = 0.0;
        if (fret == 0)
        {
            cost = request.chords ? costs.openStringChords : costs.openStringLead;
        }
        else
        {
            // With the hand at 7 the window is frets 7 to 10, so fret 5 and fret 12 both cost 2.
            const double h = request.handPosition;
            if (fret < h)
                cost = h - fret;
            else if (fret > h + costs.windowSpan)
                cost = fret - (h + costs.windowSpan);
        }

        if (fret >= costs.steepFrom)
            cost += costs.perSteepFret * (fret - (costs.steepFrom - 1));
        // The cost may drop below zero: a preferred string inside the window can score -1.5.
        if (i == request.preferredString)
            cost -= costs.preferredString;

        // At 100 each, held voices outweigh any stretch along the neck, so a playable string
        // without them wins.
        if (request.chords)
            for (int held = 0; held < request.heldVoices[(size_t) i]; ++held)
                cost += costs.heldString;

        if (cost < bestCost)
        {
            bestCost = cost;
            best = { i, fret };
        }
    }

    if (bestCost >= costs.noneAbove)
        return {};
    return best;
}

std::array<bool, numStrings> recordedStrings (const SampleBank& bank, int note) noexcept
{
    std::array<bool, numStrings> recorded {};
    for (int i = 0; i < numStrings; ++i)
    {
        const int fret = note - openStringNote[(size_t) i];
        recorded[(size_t) i] = fret >= 0 && fret <= highestFret
                               && bank.samples[(size_t) i][(size_t) fret].size() > (size_t) minRecordingFrames;
    }
    return recorded;
}

float handAfter (float handPosition, int fret) noexcept
{
    if (fret > 0)
    {
        const auto span = (int) handCosts.windowSpan;
        if (handPosition > (float) fret)
            return (float) fret;
        // From 7, fret 12 moves the window to 9, which then covers 9 to 12.
        if (handPosition + (float) span < (float) fret)
            return (float) (fret - span);
    }
    return handPosition;
}

int voiceToTake (std::span<const Voice> voices) noexcept
{
    for (size_t v = 0; v < voices.size(); ++v)
        if (! voices[v].active)
            return (int) v;

    size_t taken = 0;
    for (size_t v = 0; v < voices.size(); ++v)
    {
        const auto& voice = voices[v];
        const auto& best = voices[taken];
        // Age counts only between voices with equal held flags; the strict comparison leaves ties
        // with the lower index.
        if (voice.held != best.held ? ! voice.held : voice.startClock < best.startClock)
            taken = v;
    }
    return (int) taken;
}
} // namespace guitar::fingering
