/*
 * Gives the parameters of a loaded plug-in back their own IDs and lets them be found, listed and
 * set from text. The constructor reads the plug-in's state once, gathers candidate IDs from it and
 * pairs them with the host's parameters in one table, which the lookup, setting and listing
 * methods then work from. Both accepted() and set() class a parameter as program, switch, named
 * choice or plain number, tested in that order, so the help text and the parser agree.
 * pluginChunk() unwraps saved state for both ID recovery and the LV2 value refresh.
 */
#include "HostedParameters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "NoteList.h"
#include "RenderFailure.h"

namespace
{
std::string textOf (const juce::String& text) { return text.toStdString(); }

/** The texts of a parameter with named steps: its value strings, or, where a plug-in format gives
    none (hosted VST3 choices), the text of each step when none of them is a number or on/off. */
juce::StringArray choiceTexts (const juce::AudioProcessorParameter& parameter)
{
    if (const auto strings = parameter.getAllValueStrings(); ! strings.isEmpty())
        return strings;
    const int steps = parameter.getNumSteps();
    // Booleans are left to isSwitch(). The lower bound keeps the division by steps - 1 below from
    // dividing by zero, and the upper one limits how many texts are asked for.
    if (parameter.isBoolean() || ! parameter.isDiscrete() || steps < 2 || steps > 128)
        return {};

    juce::StringArray texts;
    for (int i = 0; i < steps; ++i)
    {
        // Step i sits at i / (steps - 1) of the normalised range: with 5 steps, step 2 is asked
        // for at 0.5.
        const auto text = parameter.getText ((float) i / (float) (steps - 1), 64).trim();
        // A single text with a digit, or an on/off, rejects the whole list, so a stepped numeric
        // parameter is still set as a number and an on/off pair as a switch.
        if (text.isEmpty() || text.containsAnyOf ("0123456789") || text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("off"))
            return {};
        texts.add (text);
    }
    return texts;
}

bool isSwitch (const juce::AudioProcessorParameter& parameter)
{
    // Two steps alone do not make a switch: a pair with names of its own, such as Sine and Saw,
    // has choice texts and is set by those names.
    return parameter.isBoolean() || (parameter.isDiscrete() && parameter.getNumSteps() == 2 && choiceTexts (parameter).isEmpty());
}

/** The program parameter a plug-in format adds (the VST3 wrapper's "Program"): one step per
    program, its texts the programs' names. */
bool isProgramParameter (const HostedParameters::Entry& entry)
{
    const auto& parameter = *entry.parameter;
    // The empty ID matters: a plug-in's own parameter that happens to be called Program has an ID
    // once recovered, and is treated like its other parameters.
    return entry.id.empty() && entry.name == "Program" && parameter.isDiscrete() && parameter.getNumSteps() > 1;
}

/** The VST3 wrapper adds one parameter for each MIDI controller on each channel ("MIDI CC 0|1"),
    thousands of them: they are counted, not listed. */
bool isControllerParameter (const HostedParameters::Entry& entry) { return entry.id.empty() && entry.name.rfind ("MIDI CC ", 0) == 0; }

bool isIdChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Adds every non-empty run of ID characters between id=" and a closing quote. The bytes are
// scanned as they are, without parsing XML, so this works on binary state too; the set drops
// repeats.
void collectIds (std::string_view bytes, std::set<std::string>& ids)
{
    constexpr std::string_view key = "id=\"";
    for (auto at = bytes.find (key); at != std::string_view::npos; at = bytes.find (key, at + 1))
    {
        auto end = at + key.size();
        while (end < bytes.size() && isIdChar (bytes[end]))
            ++end;
        // A run that stops at anything but a quote, or at the end of the bytes, is not taken as an
        // ID.
        if (end < bytes.size() && bytes[end] == '"' && end > at + key.size())
            ids.emplace (bytes.substr (at + key.size(), end - at - key.size()));
    }
}

/** The number a value text shows, read leniently ("-24.0 dB" gives -24). */
double shownNumber (const juce::String& text) { return text.retainCharacters ("+-.0123456789eE").getDoubleValue(); }

std::string formatNumber (double value)
{
    auto text = juce::String (value, 3);
    // Zeros are trimmed only after a decimal point, or 100 would become 1. With three decimals,
    // 24.000 gives 24 and 0.500 gives 0.5; a tiny negative value ends as -0 and is shown as 0.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return textOf (text == "-0" ? juce::String ("0") : text);
}

std::string lower (std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of UTF-8 names can be where char is signed.
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}
} // namespace

// Looks for the VST3 host's element first and the LV2 state property second. Text that does not
// decode yields an empty block, the same result as finding no chunk.
juce::MemoryBlock HostedParameters::pluginChunk (const juce::MemoryBlock& state)
{
    const std::string_view bytes (static_cast<const char*> (state.getData()), state.getSize());
    const auto isBase64 = [] (char c) { return std::isalnum ((unsigned char) c) || c == '+' || c == '/' || c == '=' || c == '.'; };
    juce::MemoryBlock chunk;

    constexpr std::string_view open = "<IComponent>", close = "</IComponent>";
    if (const auto start = bytes.find (open); start != std::string_view::npos)
        if (const auto end = bytes.find (close, start); end != std::string_view::npos)
        {
            std::string base64;
            // Characters outside the base64 set, such as line breaks in the XML, are dropped
            // before decoding.
            for (const char c : bytes.substr (start + open.size(), end - start - open.size()))
                if (isBase64 (c))
                    base64 += c;
            if (! chunk.fromBase64Encoding (juce::String (base64.c_str())))
                chunk.reset();
            // Once the element is found its result is final, even if empty; the LV2 form is not
            // tried.
            return chunk;
        }

    constexpr std::string_view key = "StateString> \"";
    const auto start = bytes.find (key);
    // A missing key passes npos on to end, so the one test below covers both a missing key and a
    // missing closing quote.
    const auto end = start == std::string_view::npos ? start : bytes.find ('"', start + key.size());
    if (end == std::string_view::npos)
        return chunk;
    const std::string encoded (bytes.substr (start + key.size(), end - start - key.size()));
    // Unlike the XML form, a foreign character here rejects the whole text instead of being
    // skipped.
    if (! std::all_of (encoded.begin(), encoded.end(), isBase64) || ! chunk.fromBase64Encoding (juce::String (encoded.c_str())))
        chunk.reset();
    return chunk;
}

std::vector<std::string> HostedParameters::idsInState (const juce::MemoryBlock& state)
{
    const std::string_view bytes (static_cast<const char*> (state.getData()), state.getSize());
    std::set<std::string> ids;
    // The outer bytes are searched first, which finds IDs kept as plain text; those inside base64
    // only show once the chunk is decoded.
    collectIds (bytes, ids);

    // A VST3 host keeps the plug-in's own chunk as base64 text.
    if (bytes.find ("<IComponent>") != std::string_view::npos)
    {
        const auto inner = pluginChunk (state);
        collectIds (std::string_view (static_cast<const char*> (inner.getData()), inner.getSize()), ids);
    }

    return { ids.begin(), ids.end() };
}

HostedParameters::HostedParameters (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto stateIds = idsInState (state);

    // The entries point at parameters the instance owns, so the table must not be used after the
    // instance is gone. IDs from the state are only candidates: one is taken when its hash, cut to
    // 31 bits, equals the host's number for the parameter.
    for (auto* parameter : instance.getParameters())
    {
        Entry entry;
        entry.parameter = parameter;
        entry.name = textOf (parameter->getName (256));

        // A parameter that is not a hosted one has no host ID, so neither rule below matches and
        // its ID stays empty. In the LV2 rule, the colon of "des:" is at index 3, so a colon
        // beyond 3 means a URI part really follows.
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        const auto hostId = hosted != nullptr ? textOf (hosted->getParameterID()) : std::string();

        // LV2: a parameter the plug-in describes is "des:" and its URI, which ends in ":" and the ID.
        if (const auto colon = hostId.rfind (':'); hostId.rfind ("des:", 0) == 0 && colon > 3)
            if (const auto id = hostId.substr (colon + 1); ! id.empty() && std::all_of (id.begin(), id.end(), isIdChar))
                entry.id = id;

        // VST3: the framework's wrapper numbers a parameter by the hash of its ID.
        for (const auto& id : stateIds)
            if (entry.id.empty() && hostId == std::to_string ((juce::uint32) juce::String (id.c_str()).hashCode() & 0x7fffffffu))
                entry.id = id;

        // Parameters without a recovered ID are kept too; the empty ID is what later marks them as
        // added by the plug-in format.
        table.push_back (entry);
    }
}

const HostedParameters::Entry* HostedParameters::find (const std::string& idOrName) const
{
    // IDs get a full pass before names, so an exact ID wins even over an earlier entry whose name
    // matches. Empty IDs are skipped, or an empty search text would match the first of them. Among
    // equal names the first entry wins.
    for (const auto& entry : table)
        if (! entry.id.empty() && entry.id == idOrName)
            return &entry;
    for (const auto& entry : table)
        if (lower (entry.name) == lower (idOrName))
            return &entry;
    return nullptr;
}

std::string HostedParameters::accepted (const Entry& entry)
{
    auto& parameter = *entry.parameter;
    // Tested before the choices, since a program parameter's steps have names too and would
    // otherwise be listed one by one.
    if (isProgramParameter (entry))
        return "a program number from 0 to " + std::to_string (parameter.getNumSteps() - 1) + " (see --list)";
    if (isSwitch (parameter))
        return "on or off (also 1/0, true/false, yes/no)";

    const auto choices = choiceTexts (parameter);
    if (! choices.isEmpty())
        return "one of " + textOf (choices.joinIntoString (", "));

    const auto label = parameter.getLabel().trim();
    // The limits are read from the texts the plug-in shows at both ends of the normalised range:
    // "-24.0 dB" at 0 gives -24.
    auto text = "a number from " + formatNumber (shownNumber (parameter.getText (0.0f, 64))) + " to "
                + formatNumber (shownNumber (parameter.getText (1.0f, 64)));
    if (label.isNotEmpty())
        text.append (" ").append (textOf (label));
    return text;
}

std::string HostedParameters::set (const std::string& idOrName, const std::string& value) const
{
    const auto* entry = find (idOrName);
    if (entry == nullptr)
    {
        // Controller parameters are left out of the list here and only summed up at its end, as
        // there can be thousands.
        std::string known;
        for (const auto& e : table)
            if (! isControllerParameter (e))
                known += (known.empty() ? "" : ", ") + (e.id.empty() ? e.name : e.id + " (" + e.name + ")");
        refuse ("no parameter with the ID " + idOrName + "; the plug-in has: " + known + controllerSummary());
    }

    auto& parameter = *entry->parameter;
    // Declared to return a string so that each branch below can end with return refused(), though
    // refuse() throws.
    const auto refused = [&]() -> std::string {
        refuse ("--set " + idOrName + "=" + value + ": " + (entry->id.empty() ? entry->name : entry->id + " (" + entry->name + ")")
                + " takes " + accepted (*entry)
                + ", not \"" + value + "\"");
    };

    float normalised = 0.0f;
    if (isProgramParameter (*entry))
    {
        int program = 0;
        // At least 1, because a program parameter has more than one step. With 128 programs,
        // program 3 becomes 3 / 127, about 0.024.
        const int last = parameter.getNumSteps() - 1;
        if (! parseInteger (value, program) || program < 0 || program > last)
            return refused();
        normalised = (float) program / (float) last;
    }
    else if (isSwitch (parameter))
    {
        const auto word = lower (value);
        if (word == "on" || word == "true" || word == "yes" || word == "1")
            normalised = 1.0f;
        else if (word == "off" || word == "false" || word == "no" || word == "0")
            normalised = 0.0f;
        else
            return refused();
    }
    else if (const auto choices = choiceTexts (parameter); ! choices.isEmpty())
    {
        // Matched without regard to letter case. The index is spread over the range as in
        // choiceTexts(): the third of 5 choices is 2 / 4 = 0.5, and a lone choice is 0 to avoid
        // dividing by zero.
        const auto index = choices.indexOf (juce::String::fromUTF8 (value.c_str()), true);
        if (index < 0)
            return refused();
        normalised = choices.size() > 1 ? (float) index / (float) (choices.size() - 1) : 0.0f;
    }
    else
    {
        double number = 0.0;
        if (! parseNumber (value, number))
            return refused();
        const auto low = shownNumber (parameter.getText (0.0f, 64));
        const auto high = shownNumber (parameter.getText (1.0f, 64));
        // The slack lets a limit through despite rounding: for -24 to 24 it is 48 millionths.
        // Taking the smaller and larger limit below also covers a parameter whose shown values
        // fall as the normalised value rises.
        const auto slack = 1e-6 * std::max (1.0, std::abs (high - low));
        if (number < std::min (low, high) - slack || number > std::max (low, high) + slack)
            return refused();
        // The plug-in's own text conversion maps the number, so skewed ranges come out right; the
        // clamp keeps a value within the slack from leaving 0 to 1.
        normalised = juce::jlimit (0.0f, 1.0f, parameter.getValueForText (juce::String (number, 6)));
    }

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
    // This is the text for the value that was requested, not one read back from the parameter.
    return textOf (parameter.getText (normalised, 64));
}

void HostedParameters::adoptPluginValues (juce::AudioPluginInstance& instance) const
{
    if (instance.getPluginDescription().pluginFormatName != "LV2")
        return;

    // The framework's LV2 plug-ins keep their chunk in the state property "...:StateString".
    juce::MemoryBlock state;
    // Read afresh on each call, since the state taken in the constructor predates changes such as
    // a new program.
    instance.getStateInformation (state);
    const auto chunk = pluginChunk (state);
    if (chunk.isEmpty())
        return;

    // <PARAM id="delayOn" value="1.0"/>, one per parameter.
    const std::string_view xml (static_cast<const char*> (chunk.getData()), chunk.getSize());
    // Returns the text between the quotes after name=", or an empty string if there is none. In
    // <PARAM id="delayOn" value="1.0"/> the id starts at 7, so its text runs from 7 + 2 + 2 = 11
    // up to the quote at 18.
    const auto attribute = [] (std::string_view tag, std::string_view name) -> std::string {
        const auto at = tag.find (std::string (name) + "=\"");
        if (at == std::string_view::npos)
            return {};
        const auto from = at + name.size() + 2;
        const auto to = tag.find ('"', from);
        return to == std::string_view::npos ? std::string() : std::string (tag.substr (from, to - from));
    };
    for (auto at = xml.find ("<PARAM "); at != std::string_view::npos; at = xml.find ("<PARAM ", at + 1))
    {
        const auto tag = xml.substr (at, xml.find ('>', at) - at);
        const auto id = attribute (tag, "id");
        const auto value = attribute (tag, "value");
        double number = 0.0;
        const auto* entry = find (id);
        // find() falls back to names, so a match without an ID is one of the format's own
        // parameters and is left alone. A missing or unreadable value fails parseNumber() and
        // leaves the host's value as it is.
        if (entry == nullptr || entry->id.empty() || ! parseNumber (value, number))
            continue;
        // A switch is stored as 0 or 1 and a choice as its index, which the host's parameter does
        // not read as text (it reads the choice's name); other values are plain numbers.
        const auto& parameter = *entry->parameter;
        const auto choices = choiceTexts (parameter);
        // A stored 2.0 with 4 choices becomes 2 / 3, about 0.667; an index outside the list is
        // clamped to its nearest end.
        const float normalised = isSwitch (parameter) ? (number >= 0.5 ? 1.0f : 0.0f)
                                 : choices.size() > 1 ? juce::jlimit (0.0f, 1.0f, (float) std::lround (number) / (float) (choices.size() - 1))
                                                      : parameter.getValueForText (juce::String (number, 9));
        entry->parameter->beginChangeGesture();
        entry->parameter->setValueNotifyingHost (normalised);
        entry->parameter->endChangeGesture();
    }
}

std::string HostedParameters::controllerSummary() const
{
    std::string first, last;
    int controllers = 0;
    for (const auto& entry : table)
        if (isControllerParameter (entry))
        {
            // The counter is tested before it is raised, so first keeps the first name while last
            // is overwritten until the end.
            first = controllers++ == 0 ? entry.name : first;
            last = entry.name;
        }
    if (controllers == 0)
        return {};
    // The leading space lets set() append this straight to its list of parameters; describe() cuts
    // it off.
    return " and " + std::to_string (controllers) + " MIDI controller parameters (" + first + " to " + last
           + ", channel|controller) that carry the MIDI's controllers to the plug-in: send controllers in the MIDI";
}

std::string HostedParameters::describe() const
{
    std::string text, hostParameters;
    for (const auto& entry : table)
    {
        if (isControllerParameter (entry))
            continue;
        if (entry.id.empty())
        {
            // Collected for one closing line, since without an ID these can only be set by name.
            hostParameters += (hostParameters.empty() ? "" : ", ") + entry.name;
            continue;
        }

        const auto shownDefault = textOf (entry.parameter->getText (entry.parameter->getDefaultValue(), 64));
        const auto label = textOf (entry.parameter->getLabel().trim());
        // The unit follows a bare number only: a plug-in's own text may carry it already ("-12.0 dB").
        const bool bareNumber = ! shownDefault.empty() && shownDefault.find_first_not_of ("0123456789.-+") == std::string::npos;
        // Fields are separated by tabs. A default shown as -12.0 with the label dB is written as
        // -12.0 dB, while a switch never gets a unit.
        text += "  " + entry.id + "\t" + entry.name + "\t" + accepted (entry) + "\tdefault " + shownDefault
                + (isSwitch (*entry.parameter) || label.empty() || ! bareNumber ? "" : " " + label) + "\n";
    }
    if (! hostParameters.empty())
        text += "parameters the plug-in format adds (set them by name): " + hostParameters + "\n";
    if (const auto controllers = controllerSummary(); ! controllers.empty())
        text += controllers.substr (1) + "\n";
    return text;
}
