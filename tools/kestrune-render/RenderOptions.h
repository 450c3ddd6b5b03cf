#pragma once

// kestrune-render's command line: what to load, what to play through it and what to write. Parsing
// checks every value it can without the plug-in; values that depend on the plug-in (parameters,
// programs) are checked once it is loaded.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NoteList.h"

struct RenderOptions
{
    std::string plugin; // the bundle, as given
    std::string uri; // --uri: which plug-in of an LV2 bundle
    std::string input, output; // either may be empty
    std::string stateIn, stateOut, midi;
    std::string screenshot; // --screenshot: PNG file of the editor
    int screenshotAfterMs = 500;
    int editorWidth = 0; // 0: the editor's own size
    int block = 512;
    int channels = 0; // 0: the input file's, at most 2 (2 without an input)
    std::optional<double> rate; // only without an input file
    std::optional<double> lengthSeconds;
    bool offline = false; // --offline given (offline is the default)
    bool realtime = false; // told it plays in real time, fed at the pace of the audio
    bool noTail = false; // --no-tail: stop where the input or the played part ends
    bool overwrite = false; // --overwrite: a lone output may replace an audio file
    bool list = false;
    std::optional<std::string> program; // checked against the plug-in's programs once loaded
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<Note> notes;
};

/** What a command line asks for. */
enum class Request
{
    render,
    help,
    version
};

/** Parses the arguments after the program name. Throws RenderFailure (exit code 2) with a message
    naming the option, the value and what is accepted. */
[[nodiscard]] Request parseRenderOptions (const std::vector<std::string>& args, RenderOptions& options);

extern const char* const renderUsage;
