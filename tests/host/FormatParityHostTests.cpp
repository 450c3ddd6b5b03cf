// The same sound from every plug-in format and every host order: the built VST3 and LV2 of the
// effect give the same bits for each setting, whether the host sets it (--set) or restores it from
// a state saved with it before the first block; an echo is heard to its end through both; and a
// program change to the program in force keeps what the host set, through both formats of both
// plug-ins. (An LV2 host prepares the plug-in when it creates it, so everything it sets arrives
// between preparing and the first block.)

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../amp/RigSandbox.h"
#include "support/Command.h"
#include "support/Sanitizers.h"

using namespace rigtest;

namespace
{
using Audio = std::vector<std::vector<float>>;
using testing_support::shellQuoted;

struct Format
{
    const char* name;
    const char* effect;
    const char* guitar;
};
const Format formats[] = { { "VST3", KESTRUNE_VST3, KESTRUNE_GUITAR_VST3 }, { "LV2", KESTRUNE_LV2, KESTRUNE_GUITAR_LV2 } };

/** Empty when the two renders are the same to the bit, else where they first part. */
std::string firstDifference (const Audio& actual, const Audio& expected)
{
    if (actual.size() != expected.size())
        return std::to_string (actual.size()) + " channels, not " + std::to_string (expected.size());
    for (size_t ch = 0; ch < expected.size(); ++ch)
    {
        for (size_t i = 0; i < std::min (actual[ch].size(), expected[ch].size()); ++i)
            if (std::memcmp (&actual[ch][i], &expected[ch][i], sizeof (float)) != 0)
            {
                std::ostringstream text;
                text << std::setprecision (9) << "channel " << ch << ", frame " << i << ": " << actual[ch][i] << " instead of "
                     << expected[ch][i];
                return text.str();
            }
        if (actual[ch].size() != expected[ch].size())
            return std::to_string (actual[ch].size()) + " frames, not " + std::to_string (expected[ch].size());
    }
    return {};
}

/** A world with the factory rigs' files (a fresh effect plays rig 0: pedal, amp, cabinet, echo and
    reverb) and a second of noise as the input, loud from its first sample and dying away (by about
    100 dB), so that every gate threshold closes somewhere. */
class FormatParityWorld
{
protected:
    World world; // the render processes inherit its environment: library, home, no hooks

    FormatParityWorld()
    {
        Audio noise { testing_support::randomWeights (48000, 31u, 0.4f), testing_support::randomWeights (48000, 32u, 0.4f) };
        for (auto& channel : noise)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] *= std::exp (-12.0f * (float) i / 48000.0f);
        testing_support::writeBytes (in(), testing_support::wavBytes (noise, 48000, 32, true));
    }

    std::string in() const { return world.file ("in.wav").getFullPathName().toStdString(); }
    std::string path (const std::string& name) const { return world.file (name).getFullPathName().toStdString(); }

    testing_support::RenderOutcome render (const char* bundle, const std::string& name, const std::string& options,
                                           const std::string& input = "use the noise")
    {
        return testing_support::renderWithHost (KESTRUNE_RENDER, bundle, input == "use the noise" ? in() : input, path (name + ".wav"),
                                                "--offline " + options);
    }
};

// Every continuous parameter at a few values and each switch turned from where rig 0 has it: 44
// settings, one case each (15 of them in a sanitized build, settingsToRun).
// clang-format off
const char* const settings[] = {
    "input=-12", "input=-3", "input=6", "input=18",
    "gate=-90", "gate=-80", "gate=-50", "gate=-20",
    "boost=-12", "boost=-6", "boost=6", "boost=12",
    "output=-12", "output=-6", "output=6", "output=12",
    "delayTime=40", "delayTime=120", "delayTime=300", "delayTime=700", "delayTime=1200",
    "delayFeedback=0", "delayFeedback=10", "delayFeedback=50", "delayFeedback=90",
    "delayMix=0", "delayMix=10", "delayMix=50", "delayMix=100",
    "reverbDecay=0.3", "reverbDecay=1", "reverbDecay=2", "reverbDecay=5", "reverbDecay=8",
    "reverbMix=0", "reverbMix=10", "reverbMix=50", "reverbMix=100",
    "pedalOn=off", "ampOn=off", "cabOn=off", "levelMatch=off", "delayOn=off", "reverbOn=off",
};
// clang-format on

std::string_view parameterOf (std::string_view setting)
{
    return setting.substr (0, setting.find ('='));
}

/** Every setting, in a release build. A sanitized build looks for faults in the code a render runs,
    not in its bits, and the values of one parameter run the same code: there each switch and the last
    value of each continuous parameter run. */
std::vector<const char*> settingsToRun()
{
    std::vector<const char*> chosen;
    for (size_t i = 0; i < std::size (settings); ++i)
        if (! testing_support::sanitizedBuild || i + 1 == std::size (settings) || parameterOf (settings[i + 1]) != parameterOf (settings[i]))
            chosen.push_back (settings[i]);
    return chosen;
}

class FormatParity : public FormatParityWorld,
                     public testing::TestWithParam<const char*>
{
};

TEST_P (FormatParity, TheSettingSoundsTheSameThroughBothFormatsWhetherSetOrRestored)
{
    const std::string setting = GetParam();

    // Set by the host, then restored from the state each format saved with it.
    std::vector<std::pair<std::string, testing_support::RenderOutcome>> renders;
    for (const auto& format : formats)
    {
        const auto state = shellQuoted (path (std::string (format.name) + ".state"));
        renders.emplace_back (std::string (format.name) + " --set",
                              render (format.effect, format.name + std::string ("-set"), "--no-tail --set " + setting + " --state-out " + state));
    }
    for (const auto& format : formats)
    {
        const auto state = shellQuoted (path (std::string (format.name) + ".state"));
        renders.emplace_back (std::string (format.name) + " --state-in",
                              render (format.effect, format.name + std::string ("-state"), "--no-tail --state-in " + state));
    }
    const auto plain = render (KESTRUNE_VST3, "plain", "--no-tail");

    ASSERT_EQ (plain.exitCode, 0) << plain.output;
    for (const auto& [what, result] : renders)
        ASSERT_EQ (result.exitCode, 0) << what << ": " << result.output;
    const auto& reference = renders.front().second.audio;
    EXPECT_NE (firstDifference (reference, plain.audio), "") << "the setting changes the sound";
    for (size_t r = 1; r < renders.size(); ++r)
        EXPECT_EQ (firstDifference (renders[r].second.audio, reference), "") << renders[r].first << " against " << renders.front().first;
}

INSTANTIATE_TEST_SUITE_P (Settings, FormatParity, testing::ValuesIn (settingsToRun()), [] (const testing::TestParamInfo<const char*>& info) {
    std::string name;
    for (const char* c = info.param; *c != 0; ++c)
        name += *c == '=' ? std::string ("_") : *c == '-' ? std::string ("minus")
                                            : *c == '.'   ? std::string ("p")
                                                          : std::string (1, *c);
    return name;
});

class FormatParityTail : public FormatParityWorld,
                         public testing::Test
{
};

TEST_F (FormatParityTail, LongEchoesAreHeardToTheirEndThroughBothFormats)
{
    // 1.2 s at 70 % repeats: the plug-in reports 8 s (the most it reports for an echo); the echoes
    // last about twice as long.
    const std::string echo = "--set reverbOn=off --set delayTime=1200 --set delayFeedback=70 --set delayMix=60";
    std::vector<testing_support::RenderOutcome> renders;
    for (const auto& format : formats)
    {
        renders.push_back (render (format.effect, format.name, echo));
        ASSERT_EQ (renders.back().exitCode, 0) << format.name << ": " << renders.back().output;
    }
    EXPECT_EQ (firstDifference (renders[1].audio, renders[0].audio), "") << "LV2 against VST3";

    const auto& audio = renders[0].audio;
    const double reported = testing_support::reportedValue (renders[0].output, "reported tail");
    const double tail = testing_support::reportedValue (renders[0].output, "tail");
    EXPECT_NEAR (reported, 8.0, 1e-3);
    ASSERT_EQ (audio[0].size(), 48000 + (size_t) std::llround (tail * 48000.0));

    const auto peakDb = [&audio] (double from, double to) {
        float peak = 0.0f;
        for (const auto& channel : audio)
            for (auto i = (size_t) (from * 48000.0); i < std::min (channel.size(), (size_t) (to * 48000.0)); ++i)
                peak = std::max (peak, std::abs (channel[i]));
        return 20.0 * std::log10 (std::max (peak, 1.0e-12f));
    };
    const double end = (double) audio[0].size() / 48000.0;
    EXPECT_GT (end, 1.0 + reported + 1.2) << "the render goes on past the reported tail";
    EXPECT_GT (peakDb (1.0 + reported, 1.0 + reported + 1.3), -80.0) << "echoes sound after the reported tail";
    EXPECT_LT (peakDb (end - 0.1, end), -80.0) << "the render ends where the echoes have died away";
}

// A MIDI program change to the program in force changes nothing, in both formats: the values the
// host set stay (an LV2 host applies a preset whatever is in force). Another program wins over them
// in both formats alike.
class FormatParityPrograms : public FormatParityWorld,
                             public testing::Test
{
protected:
    /** Type 0, 480 ticks a quarter at 120 bpm: program `program` at the start, then two notes. */
    std::string midiWithProgram (int program)
    {
        const std::vector<uint8_t> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, //
                                           'M', 'T', 'r', 'k', 0, 0, 0, 25, //
                                           0x00, 0xC0, (uint8_t) program, //
                                           0x00, 0x90, 0x28, 0x64, 0x83, 0x60, 0x80, 0x28, 0x00, // E2 for a quarter
                                           0x00, 0x90, 0x2D, 0x64, 0x83, 0x60, 0x80, 0x2D, 0x00, // then A2
                                           0x00, 0xFF, 0x2F, 0x00 };
        const auto file = path ("program" + std::to_string (program) + ".mid");
        testing_support::writeBytes (file, bytes);
        return file;
    }
};

TEST_F (FormatParityPrograms, AProgramChangeToTheProgramInForceKeepsWhatTheHostSet)
{
    const auto guitarBank = "KESTRUNE_LIBRARY=" + shellQuoted (KESTRUNE_GUITAR_BANK);
    const struct
    {
        const char* what;
        bool guitar;
        int program; // 0 is in force in a fresh instance
        const char* setting;
        bool settingKept;
    } rows[] = {
        { "guitar, the style in force", true, 0, "pickup=Neck", true },
        { "guitar, another style", true, 2, "pickup=Neck", false },
        { "effect, the rig in force", false, 0, "delayTime=300", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto midi = " --no-tail --midi " + shellQuoted (midiWithProgram (row.program));
        const auto play = [&] (const Format& format, const std::string& name, const std::string& options) {
            if (row.guitar)
                return testing_support::renderWithHost (KESTRUNE_RENDER, format.guitar, {}, path (name + ".wav"),
                                                        "--offline --channels 1" + midi + options, guitarBank);
            return render (format.effect, name, midi + options);
        };

        const auto unset = play (formats[0], "unset", "");
        ASSERT_EQ (unset.exitCode, 0) << unset.output;
        std::vector<testing_support::RenderOutcome> renders;
        for (const auto& format : formats)
        {
            renders.push_back (play (format, format.name, std::string (" --set ") + row.setting));
            ASSERT_EQ (renders.back().exitCode, 0) << format.name << ": " << renders.back().output;
        }
        EXPECT_EQ (firstDifference (renders[1].audio, renders[0].audio), "") << "LV2 against VST3";
        EXPECT_EQ (firstDifference (renders[0].audio, unset.audio) != "", row.settingKept) << "the setting is heard";
    }
}
} // namespace
