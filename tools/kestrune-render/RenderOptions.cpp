/*
 * Turns the command-line words into a RenderOptions and tells the caller whether to render or to
 * show the help or version. A first pass reads options with their values and sets the remaining
 * words aside; a second step gives those words their roles by their number, then checks options
 * against each other. Single values are checked as they are read, so the first bad one on the line
 * is the one reported. The refusals made here carry exit code 2, and those about the shape of the
 * command line also ask for the usage text.
 */
#include "RenderOptions.h"

#include <algorithm>

#include "RenderFailure.h"

// Limits are written here, in the checks of parseRenderOptions and in the messages passed with
// them, so a change to one needs the others: --block has 1 to 65536 in all three. The literals
// join into a single string, so each line needs its own \n.
const char* const renderUsage =
    "usage: kestrune-render PLUGIN [IN.wav] OUT.wav [options]\n"
    "       kestrune-render PLUGIN --list\n"
    "  PLUGIN                 a VST3 bundle (.vst3) or an LV2 bundle (.lv2)\n"
    "  IN.wav                 audio to play through an effect; leave it out for an instrument\n"
    "                         (then give --length, --midi or --note)\n"
    "  OUT.wav                the WAV file to write (never the input); written as the render\n"
    "                         goes, it replaces a file of that name only once it is complete\n"
    "  --overwrite            let a render without an input replace an audio file named as its\n"
    "                         output (refused otherwise: that file may be a recording meant as\n"
    "                         the input)\n"
    "plug-in:\n"
    "  --list                 print the plug-in's parameters (ID, name, range, default) and\n"
    "                         programs (number, name), then exit\n"
    "  --uri URI              the plug-in to load when an LV2 bundle holds several\n"
    "  --program N            select program N (numbered from 0, see --list)\n"
    "  --set ID=VALUE         set a parameter by its ID or name (see --list), in its own units:\n"
    "                         a number within its range, on/off for a switch, or one of its\n"
    "                         choices (repeatable)\n"
    "  --state-in FILE        restore the plug-in state from FILE first (a state --state-out\n"
    "                         saved through the same plug-in format)\n"
    "  --state-out FILE       save the plug-in state to FILE after the render\n"
    "audio:\n"
    "  --block N              block size, 1 to 65536 (default 512)\n"
    "  --channels N           1 or 2 (default: the input file's, at most 2; 2 without input)\n"
    "  --rate HZ              sample rate without an input file, 8000 to 384000 (default 48000)\n"
    "  --length S             seconds to play before the tail (default: the input's length, or\n"
    "                         where the last MIDI event or note ends)\n"
    "  --tail                 render the plug-in's tail after the input or the played part, as\n"
    "                         is done by default: as long as the output keeps changing, until it\n"
    "                         has stood still for 2 seconds (at most a minute), whatever tail the\n"
    "                         plug-in reports; the file ends on the last frame that changed, the\n"
    "                         same through VST3 and LV2\n"
    "  --no-tail              stop where the input or the played part ends (the last of --tail\n"
    "                         and --no-tail counts)\n"
    "  --offline              render offline, the default: the plug-in finishes its file work\n"
    "                         (an instrument's samples, a cabinet) before it plays\n"
    "  --realtime             tell the plug-in it plays in real time and play the blocks at the\n"
    "                         pace of the audio, as a live host does (it may then play before its\n"
    "                         files have loaded)\n"
    "MIDI (for instruments):\n"
    "  --midi FILE            play a Standard MIDI File (all tracks, with its tempo map)\n"
    "  --note NOTE,START,LENGTH[,VELOCITY]\n"
    "                         play one note on channel 1 (repeatable): NOTE a MIDI number 0-127\n"
    "                         or a name (C4 = 60: E2, F#3, Bb4), START and LENGTH in seconds,\n"
    "                         VELOCITY 1-127 (default 100); for example --note E2,0,1.5,90\n"
    "editor:\n"
    "  --screenshot FILE.png  open the plug-in's editor, play the audio in real time and save a\n"
    "                         PNG of the editor (needs a display: on a machine without one, run\n"
    "                         under xvfb-run -a); OUT.wav may then be left out\n"
    "  --screenshot-after MS  milliseconds of playing before the picture, 0 to 600000 (default 500)\n"
    "  --editor-width W       ask the editor for this width first, 100 to 8192 pixels\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "Prints 'latency: N' (samples), 'tail: S' (the seconds written after the input or the\n"
    "played part) and 'reported tail: S' (the plug-in's own figure, which LV2 cannot carry) on\n"
    "standard output, and 'editor: WxH' with a screenshot; warns on standard error when\n"
    "OUT.wav is silent.\n"
    "Controller, pitch-wheel and channel-pressure events each start a block, so that they reach\n"
    "the plug-in on their samples whatever the block size.\n";

namespace
{
// Both bounds are allowed values. The accepted text completes the message: "--block 0" is refused
// as "--block 0: takes a block size from 1 to 65536".
int integerOption (const std::string& option, const std::string& text, int low, int high, const std::string& accepted)
{
    int value = 0;
    if (! parseInteger (text, value) || value < low || value > high)
        refuse (option + " " + text + ": " + accepted);
    return value;
}

double numberOption (const std::string& option, const std::string& text, double low, double high,
                     const std::string& accepted)
{
    double value = 0;
    // The range tests rely on parseNumber accepting finite numbers only: a NaN compares false with
    // both bounds and would pass. They come after the parse, so they see a value that was really
    // read.
    if (! parseNumber (text, value) || value < low || value > high)
        refuse (option + " " + text + ": " + accepted);
    return value;
}
} // namespace

// Writes into options as it goes, so after a throw they may be partly filled. Where a single value
// is given twice the later one wins, while --note and --set add to their lists in order.
Request parseRenderOptions (const std::vector<std::string>& args, RenderOptions& options)
{
    // Words that are not options, in order. A lone "-" counts as one, and so does an empty word,
    // which is refused below.
    std::vector<std::string> positional;

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advances the loop's own index, so the value is not read again as an option: for "--block
        // 256" at 0, i becomes 1 and the loop goes on at 2. arg still refers to the option's name
        // afterwards. The word is taken whatever it looks like, so "--length -1" reaches the range
        // check and is refused there.
        const auto next = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw RenderFailure (arg + " needs a value", 2, ShowUsage::yes);
            return args[++i];
        };
        // A file option given an empty name would otherwise read as not given at all.
        const auto nextFile = [&]() -> std::string {
            auto name = next();
            if (name.empty())
                refuse (arg + " takes a file name, and was given an empty one");
            return name;
        };

        // Returns at once, ahead of the checks on later words: "--help --block 0" shows the help,
        // while "--block 0 --help" is refused at the block size.
        if (arg == "--help" || arg == "-h")
            return Request::help;
        if (arg == "--version")
            return Request::version;

        // --offline and --realtime set separate flags, so that giving both can be noticed after
        // the loop. --tail and --no-tail share one flag, which makes the last of them count.
        if (arg == "--block")
            options.block = integerOption (arg, next(), 1, 65536, "takes a block size from 1 to 65536");
        else if (arg == "--channels")
            options.channels = integerOption (arg, next(), 1, 2, "takes 1 or 2");
        else if (arg == "--rate")
            options.rate = numberOption (arg, next(), 8000.0, 384000.0, "takes a sample rate from 8000 to 384000 Hz");
        else if (arg == "--length")
            options.lengthSeconds = numberOption (arg, next(), 0.0, 3600.0, "takes a time from 0 to 3600 seconds");
        else if (arg == "--offline")
            options.offline = true;
        else if (arg == "--realtime")
            options.realtime = true;
        else if (arg == "--tail")
            options.noTail = false;
        else if (arg == "--no-tail")
            options.noTail = true;
        else if (arg == "--overwrite")
            options.overwrite = true;
        else if (arg == "--list")
            options.list = true;
        else if (arg == "--uri")
            options.uri = next();
        else if (arg == "--program")
            options.program = next();
        else if (arg == "--state-in")
            options.stateIn = nextFile();
        else if (arg == "--state-out")
            options.stateOut = nextFile();
        else if (arg == "--midi")
            options.midi = nextFile();
        else if (arg == "--note")
            options.notes.push_back (parseNote (next()));
        else if (arg == "--screenshot")
            options.screenshot = nextFile();
        else if (arg == "--screenshot-after")
            options.screenshotAfterMs = integerOption (arg, next(), 0, 600000, "takes milliseconds from 0 to 600000");
        else if (arg == "--editor-width")
            options.editorWidth = integerOption (arg, next(), 100, 8192, "takes a width from 100 to 8192 pixels");
        else if (arg == "--set")
        {
            const auto setting = next();
            // Splits at the first equals sign, so "mode=a=b" gives the ID "mode" and the value
            // "a=b". An empty ID is refused, but "mode=" passes with an empty value. Whether the
            // plug-in has such a parameter is not checked here.
            const auto equals = setting.find ('=');
            if (equals == std::string::npos || equals == 0)
                refuse ("--set " + setting + ": takes ID=VALUE (see --list for the IDs)");
            options.settings.emplace_back (setting.substr (0, equals), setting.substr (equals + 1));
        }
        else if (arg.size() > 1 && arg[0] == '-')
            throw RenderFailure ("unknown option " + arg, 2, ShowUsage::yes);
        else
            positional.push_back (arg);
    }

    // Has to come before positional[0] is read below.
    if (positional.empty())
        throw RenderFailure ("no plug-in given", 2, ShowUsage::yes);
    // An empty name given as a file would otherwise be taken as no file: a render that writes nothing.
    const char* const roles[] = { "plug-in", positional.size() == 3 ? "input" : "output", "output" };
    // The second of three names is the input, but the second of two is the output, so the role
    // named in the message depends on the count. The limit of 3 keeps the index inside roles; a
    // longer list is refused further down.
    for (std::size_t i = 0; i < std::min<std::size_t> (positional.size(), 3); ++i)
        if (positional[i].empty())
            refuse ("the " + std::string (roles[i]) + " is an empty name: give the file by its name");

    options.plugin = positional[0];
    // Matters when the plug-in is the only name: a listing or a screenshot can do without a WAV
    // file.
    const bool outputOptional = options.list || ! options.screenshot.empty();

    // One name alone reaches the last branch and is refused unless the output is optional; input
    // and output are then left as they were. Four or more names are refused in either case.
    if (positional.size() == 3)
    {
        options.input = positional[1];
        options.output = positional[2];
    }
    else if (positional.size() == 2)
        options.output = positional[1];
    else if (positional.size() > 3 || ! outputOptional)
        throw RenderFailure ("expected PLUGIN [IN.wav] OUT.wav", 2, ShowUsage::yes);

    // A listing plays nothing, so it skips the checks below and needs no length. It is still
    // reported as Request::render, and the caller tells it apart by options.list.
    if (options.list)
        return Request::render;

    if (options.offline && options.realtime)
        refuse ("--offline and --realtime exclude each other: a render is either offline or in real time");
    // rate is an optional, so an explicit --rate 48000 is refused beside an input file even though
    // it equals the default.
    if (! options.input.empty() && options.rate.has_value())
        refuse ("--rate is only for renders without an input file: " + options.input + " plays at its own rate");
    // Tests whether a length was given, not its size, so "--length 0" is enough. A screenshot
    // without an input file also has to say how long to play.
    if (options.input.empty() && ! options.lengthSeconds.has_value() && options.midi.empty() && options.notes.empty())
        refuse ("without an input file, give --length, --midi or --note to say how long to play");

    return Request::render;
}
