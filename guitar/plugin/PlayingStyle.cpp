#include "guitar/plugin/PlayingStyle.h"

namespace guitar
{
// clang-format off
const std::array<PlayingStyle, numStyles> styles { {
    // title                               pickup mode legato bendTime vibDepth vibRate vibDelay mute release strum tone
    { "Blues Lead (bends)",                    4, 0, 1, 160.0f, 35.0f, 5.4f, 350.0f,  0.0f,  80.0f, 10.0f, 100.0f },
    { "Singing Lead (slow vibrato)",           0, 0, 1, 220.0f, 45.0f, 4.8f, 500.0f,  0.0f, 120.0f, 10.0f,  85.0f },
    { "Shred Legato (hammer-ons)",             4, 0, 0, 100.0f, 15.0f, 6.0f, 250.0f,  0.0f,  60.0f, 10.0f, 100.0f },
    { "Slide Lead",                            3, 0, 2, 140.0f, 30.0f, 5.4f, 350.0f,  0.0f,  80.0f, 10.0f, 100.0f },
    { "Power Chords (palm mute)",              4, 1, 0, 160.0f,  0.0f, 5.4f, 350.0f, 40.0f,  60.0f,  6.0f, 100.0f },
    { "Open Chords (strummed)",                1, 1, 0, 160.0f,  0.0f, 5.4f, 350.0f,  0.0f, 400.0f, 18.0f,  90.0f },
    { "Molten Touch (wide slow bends)",        0, 0, 1, 420.0f, 55.0f, 4.4f, 650.0f,  0.0f, 180.0f, 10.0f,  80.0f },
    { "Stinging Vibrato (fast, wide)",         4, 0, 1, 120.0f, 60.0f, 6.6f, 120.0f,  0.0f,  70.0f, 10.0f, 100.0f },
    { "Country Bends (quick, bright)",         4, 0, 1,  70.0f, 10.0f, 5.8f, 600.0f,  0.0f,  50.0f, 10.0f, 100.0f },
    { "Warm Neck Lead (no vibrato)",           0, 0, 0, 160.0f,  0.0f, 5.4f, 350.0f,  0.0f, 140.0f, 10.0f,  55.0f },
    { "Slide Guitar (long glides)",            1, 0, 2, 380.0f, 40.0f, 5.0f, 300.0f,  0.0f, 200.0f, 10.0f,  85.0f },
    { "Muted Picking (single notes)",          4, 0, 0, 100.0f,  0.0f, 5.4f, 350.0f, 60.0f,  40.0f, 10.0f, 100.0f },
    { "Metal Chug (heavy palm mute)",          4, 1, 0, 160.0f,  0.0f, 5.4f, 350.0f, 75.0f,  40.0f,  3.0f, 100.0f },
    { "Funk Chords (tight, bright)",           3, 1, 0, 160.0f,  0.0f, 5.4f, 350.0f, 15.0f,  30.0f,  8.0f, 100.0f },
    { "Ballad Chords (slow strum)",            0, 1, 0, 160.0f,  0.0f, 5.4f, 350.0f,  0.0f, 700.0f, 34.0f,  75.0f },
    { "Jangle Chords (ringing)",               2, 1, 0, 160.0f,  0.0f, 5.4f, 350.0f,  0.0f, 800.0f, 14.0f, 100.0f },
} };
// clang-format on
} // namespace guitar
