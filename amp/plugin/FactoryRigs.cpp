/*
 * Holds the table of built-in rigs, each a title, the files for its slots and its knob settings,
 * and hands it out as one shared read-only list. The file constants come first so that rows can
 * share a capture or cabinet without repeating its path. A rig's position in the list is its
 * number: KESTRUNE_PRESET selects by it and the saved "program" property is checked against it.
 * The list must keep at least one rig, because a fresh instance applies number 0 and a restore
 * clamps to the last index.
 */
#include "amp/plugin/FactoryRigs.h"

namespace
{
// Every factory capture lives in one pack; the cabinets are grouped by speaker cabinet.
#define CAPTURE(file) "amps/Kestrune Factory/" file ".nam"

// Paths are relative, use forward slashes and carry the full file name with its extension. They
// must match the library's folders and files exactly, since a typing error here compiles and shows
// up only when the rig is applied.
const char* const greenbackMic = "cabs/British 4x12 Greenback/Greenback 4x12 SM57.wav";
const char* const greenbackRoom = "cabs/British 4x12 Greenback/Greenback 4x12 Room.wav";
const char* const greenbackEdge = "cabs/British 4x12 Greenback/Greenback 4x12 Edge.wav";
const char* const greenbackRibbon = "cabs/British 4x12 Greenback/Greenback 4x12 Ribbon.wav";
const char* const greenbackFat = "cabs/British 4x12 Greenback/Greenback 4x12 Fat.wav";
const char* const v30Tight = "cabs/British 4x12 V30/V30 4x12 Tight.wav";
const char* const v30Smooth = "cabs/British 4x12 V30/V30 4x12 Smooth.wav";
const char* const v30Lead = "cabs/British 4x12 V30/V30 4x12 Lead.wav";
const char* const v30Scooped = "cabs/British 4x12 V30/V30 4x12 Scooped.wav";
const char* const jensenBright = "cabs/American 2x12 Jensen/Jensen 2x12 Bright.wav";
const char* const jensenClean = "cabs/American 2x12 Jensen/Jensen 2x12 Clean.wav";
const char* const jensenWide = "cabs/American 2x12 Jensen/Jensen 2x12 Wide.wav";
const char* const alnicoChime = "cabs/Alnico Blue 2x12/Alnico Blue 2x12 Chime.wav";
const char* const openBack = "cabs/Open Back 1x12/Open Back 1x12.wav";
const char* const grunge = "cabs/Closed Back 2x12/Closed Back 2x12 Grunge.wav";
const char* const stoner = "cabs/Stoner 4x12/Stoner 4x12.wav";
const char* const modernTight = "cabs/Modern 4x12/Modern 4x12 Tight.wav";
const char* const modernDjent = "cabs/Modern 4x12/Modern 4x12 Djent.wav";

// The macro joins adjacent string literals at compile time, so CAPTURE ("Fuzz Pedal") becomes
// "amps/Kestrune Factory/Fuzz Pedal.nam". It takes a literal only, not a variable. Pedal captures
// sit in the same pack as the amps, hence the "amps/" prefix here too.
const char* const overdrivePedal = CAPTURE ("Green Overdrive Pedal");
const char* const trebleBooster = CAPTURE ("Treble Booster Pedal");
const char* const cleanBoost = CAPTURE ("Clean Boost Pedal");
const char* const fuzzPedal = CAPTURE ("Fuzz Pedal");
const char* const bluesDriver = CAPTURE ("Blues Driver Pedal");
const char* const tightBoost = CAPTURE ("Tight Boost Pedal");
const char* const chainsawPedal = CAPTURE ("Chainsaw Distortion Pedal");

// Some of these serve several rigs: twinClean is the amp of Crystal Clean, Floating Lead and
// Grunge, which differ in pedal, cabinet and settings. Pointing a constant at another file
// therefore changes every rig that uses it.
const char* const smoothLead = CAPTURE ("Smooth Overdrive Lead");
const char* const thrashStack = CAPTURE ("Thrash Stack");
const char* const bluesClean = CAPTURE ("Bright Blues Clean");
const char* const majorStack = CAPTURE ("Vintage Major Stack");
const char* const neoClassical = CAPTURE ("Neo-Classical Lead Stack");
const char* const twinClean = CAPTURE ("American Twin Clean");
const char* const chime = CAPTURE ("Class A Chime");
const char* const funkClean = CAPTURE ("Compressed Funk Clean");
const char* const ambientClean = CAPTURE ("Ambient Clean");
const char* const pushedClean = CAPTURE ("Texas Pushed Clean");
const char* const breakup = CAPTURE ("Edge of Breakup");
const char* const crunch = CAPTURE ("Classic Rock Crunch");
const char* const hotPlexi = CAPTURE ("Hot Plexi");
const char* const crankedStack = CAPTURE ("Cranked Stack Lead");
const char* const doom = CAPTURE ("Doom Heavy");
const char* const stonerAmp = CAPTURE ("Stoner Orange");
const char* const markLead = CAPTURE ("Progressive Mark Lead");
const char* const modernHighGain = CAPTURE ("Modern High Gain");
const char* const djentHighGain = CAPTURE ("Djent High Gain");
#undef CAPTURE

// Values are matched by position alone, so a swapped pair of numbers still compiles; check a new
// row against the column line. Floating Lead, number 15, reads in 18, gate -58, boost 0, out 3.5,
// dTime 460, dFb 42, dMix 30, rDec 3.2, rMix 26. Add rigs at the end: one inserted higher up
// shifts the numbers after it, and KESTRUNE_PRESET would then pick a different rig. Titles matter
// as well, since restored() compares them with the saved name; after a renaming, older states fall
// back to their number.
std::vector<FactoryRig> makeFactoryRigs()
{
    //  title                                  pedal           amp             cab             in  gate  boost out   dTime dFb dMix rDec rMix
    return {
        { "Blues Sustain (singing lead)", overdrivePedal, smoothLead, greenbackMic, 0, -70, 0, 0, 380, 25, 18, 2.6f, 22 },
        { "Thrash Rhythm (tight palm mutes)", "", thrashStack, v30Tight, 0, -62, 0, 0, 0, 0, 0, 0.8f, 6 },
        { "Clean Sting (vibrato blues)", "", bluesClean, jensenBright, 0, -90, 0, 0, 0, 0, 0, 1.6f, 18 },
        { "Major Stack (classic hard rock)", trebleBooster, majorStack, "", 0, -72, 0, -14, 130, 15, 16, 1.2f, 10 },
        { "Neo-Classical Lead (fast arpeggios)", cleanBoost, neoClassical, greenbackMic, 0, -66, 0, 0, 420, 30, 18, 2.2f, 18 },
        { "Liquid Lead (smooth legato)", fuzzPedal, smoothLead, v30Smooth, 0, -66, 0, 0, 450, 35, 22, 2, 15 },
        { "Crystal Clean (Twin style)", "", twinClean, jensenClean, 0, -90, 0, 12, 0, 0, 0, 2.2f, 22 },
        { "Chime (AC15 style)", "", chime, alnicoChime, 0, -90, 0, 0, 130, 12, 14, 1.8f, 16 },
        { "Funk Clean (compressed)", "", funkClean, openBack, 0, -90, 0, 0, 0, 0, 0, 1, 10 },
        { "Ambient Wash (clean, long echoes)", "", ambientClean, jensenWide, 0, -90, 0, 4, 520, 55, 38, 6, 42 },
        { "Texas Blues (pushed clean)", bluesDriver, pushedClean, openBack, 0, -80, 9, 5, 0, 0, 0, 1.8f, 16 },
        { "Edge of Breakup (open chords)", "", breakup, greenbackRoom, 0, -80, 0, 2.5f, 0, 0, 0, 1.2f, 10 },
        { "Classic Rock Crunch (power chords)", "", crunch, greenbackEdge, 0, -75, 0, 0, 0, 0, 0, 1, 8 },
        { "Brown Sound (hot plexi)", "", hotPlexi, greenbackRibbon, 0, -70, 0, 0, 0, 0, 0, 1.6f, 16 },
        { "Hard Rock Lead (cranked stack)", bluesDriver, crankedStack, v30Lead, 0, -64, 9, 1, 400, 25, 16, 1.8f, 14 },
        { "Floating Lead (long delays)", overdrivePedal, twinClean, jensenBright, 18, -58, 0, 3.5f, 460, 42, 30, 3.2f, 26 },
        { "Grunge (fuzzy chords)", fuzzPedal, twinClean, grunge, 0, -70, 0, -5, 0, 0, 0, 0.8f, 6 },
        { "Heavy Riff (doom)", "", doom, greenbackFat, 0, -66, 0, 0, 0, 0, 0, 1, 8 },
        { "Stoner Fuzz (Orange style)", "", stonerAmp, stoner, 0, -64, 0, 0, 0, 0, 0, 1.4f, 10 },
        { "Mark Lead (progressive)", "", markLead, v30Tight, 0, -66, 0, 0, 400, 30, 20, 2.2f, 16 },
        { "Modern Metal (5150 style)", "", modernHighGain, modernTight, 0, -58, 0, 0, 0, 0, 0, 0.7f, 5 },
        { "Tight Djent (boosted 6505)", tightBoost, djentHighGain, modernDjent, 0, -54, 0, 0, 0, 0, 0, 0.6f, 4 },
        { "Swedish Chainsaw (HM-2 style)", chainsawPedal, crunch, v30Scooped, 0, -56, 0, 0, 0, 0, 0, 0.6f, 4 },
    };
}
} // namespace

// The reference stays valid until the process shuts down, so callers may keep it or pointers into
// the list.
const std::vector<FactoryRig>& getFactoryRigs()
{
    // Built on the first call and shared by every plug-in instance in the process. The language
    // guarantees that simultaneous first calls build it once, and as it is const afterwards,
    // reading it from several threads needs no lock.
    static const std::vector<FactoryRig> rigs = makeFactoryRigs();
    return rigs;
}
