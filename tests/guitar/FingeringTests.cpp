// Where the hand plays a note, asked directly: no bank, no voices sounding.

#include <gtest/gtest.h>

#include <array>

#include "guitar/dsp/Fingering.h"

using namespace guitar::fingering;

namespace
{
constexpr std::array<bool, guitar::numStrings> allRecorded { true, true, true, true, true, true };
}

TEST (GuitarFingering, ChoosesTheCheapestPlaceAndTheHigherStringOnATie)
{
    struct Case
    {
        const char* what;
        Request request;
        int expectedString;
        int expectedFret;
    };
    // Hand at 7 (window 7..10): note 70 is fret 6 on the high E string and fret 11 on the B
    // string, both one fret outside the window.
    Request tie { .note = 70, .chords = false, .handPosition = 7.0f, .recorded = allRecorded };
    Request preferred = tie;
    preferred.preferredString = 1;
    Request unrecorded = tie;
    unrecorded.recorded[0] = false;
    Request nowhere = tie;
    nowhere.recorded = {};
    // In a chord the open high E (0.5) beats fret 5 on the B string (1), unless a held note is
    // already on it.
    Request open { .note = 64, .chords = true, .handPosition = 1.0f, .recorded = allRecorded };
    Request taken = open;
    taken.heldVoices[0] = 1;
    Request takenInLead = taken;
    takenInLead.chords = false;

    const Case cases[] = {
        { "a tie goes to the higher-sounding string", tie, 0, 6 },
        { "the string asked for breaks the tie", preferred, 1, 11 },
        { "a string without the recording is skipped", unrecorded, 1, 11 },
        { "no recording anywhere", nowhere, -1, 0 },
        { "chords ring on the open string", open, 0, 0 },
        { "chords avoid a string holding a note", taken, 1, 5 },
        { "lead lines avoid the open string anyway", takenInLead, 1, 5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto place = choosePlace (c.request);
        EXPECT_EQ (place.string, c.expectedString);
        EXPECT_EQ (place.fret, c.expectedFret);
    }
}

TEST (GuitarFingering, HandMovesJustFarEnoughToCoverAFrettedNote)
{
    struct Case
    {
        float hand;
        int fret;
        float expected;
    };
    const Case cases[] = {
        { 7.0f, 7, 7.0f }, { 7.0f, 10, 7.0f }, // inside the window
        { 7.0f, 5, 5.0f }, // below: the window starts at the fret
        { 7.0f, 14, 11.0f }, // above: the window ends at the fret
        { 7.0f, 0, 7.0f }, // an open string needs no hand
    };
    for (const auto& c : cases)
        EXPECT_EQ (handAfter (c.hand, c.fret), c.expected) << c.hand << " " << c.fret;
}
