/*
 * Turns a bundle path, and for LV2 an optional URI, into a plug-in instance. loadPlugin walks the
 * formats held by the manager, so addHostFormats has to run on it first. For an LV2 bundle it
 * reads the manifest with lv2ManifestIris, keeps the IRIs the host also knows, narrows them to one
 * and asks twinBundle whether a neighbour declares it too. Other formats are handed the bundle's
 * path directly. No state is kept between calls, and refusals leave as RenderFailure.
 */
#include "PluginLoader.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>

#include "RenderFailure.h"

#include "io/InputFile.h"
#include "io/Utf8Text.h"

namespace
{
std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

bool isNameChar (char c)
{
    // Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 letter is not cut in two.
    // Where char is signed such a byte is negative, hence the cast. The colon is left to the
    // caller.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.' || (unsigned char) c >= 0x80;
}

/** A file:// IRI for a folder, with the bytes IRIs cannot hold percent-encoded. */
std::string fileIri (const juce::File& folder)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string iri = "file://";
    for (const unsigned char c : pathOf (folder) + "/")
    {
        // The bytes are unsigned, so both hex indexes stay within 0 to 15. A space, 0x20, gives
        // hex[2] and hex[0]: "my amp" becomes "my%20amp".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string ("/-_.~").find ((char) c) != std::string::npos)
            iri += (char) c;
        else
            iri += std::string ("%") + hex[c >> 4] + hex[c & 15];
    }
    return iri;
}

/** Another bundle in these folders that declares the same URI: the LV2 world keeps the first
    plug-in it finds under a URI, so with such a twin the given bundle may not be the one loaded.
    Folder names that are not UTF-8 are skipped before they become framework strings. */
std::string twinBundle (const juce::FileSearchPath& folders, const juce::File& bundle, const std::string& uri)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Canonical on both sides of the comparison, so the bundle reached through a symbolic link is
    // not taken for its own twin.
    const auto own = fs::weakly_canonical (fs::path (pathOf (bundle)), error);

    for (int i = 0; i < folders.getNumPaths(); ++i)
    {
        const fs::path folder (pathOf (folders[i]));
        for (fs::directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
        {
            const auto name = it->path().filename().string();
            // Kept apart from error, which the loop condition reads: a failed check on one entry
            // must not end the walk through the folder.
            std::error_code entryError;
            if (name.size() < 4 || name.compare (name.size() - 4, 4, ".lv2") != 0
                || ! utf8text::isValid (it->path().c_str(), it->path().native().size())
                || ! fs::is_regular_file (it->path() / "manifest.ttl", entryError)
                || fs::weakly_canonical (it->path(), entryError) == own)
                continue;

            try
            {
                const auto iris = lv2ManifestIris (juce::File (juce::String::fromUTF8 (it->path().c_str())));
                if (std::find (iris.begin(), iris.end(), uri) != iris.end())
                    return it->path().string();
            }
            catch (const RenderFailure&)
            {
                // A bundle that cannot be read declares nothing.
            }
        }
        error.clear();
    }
    return {};
}

std::string resolveIri (const std::string& iri, const std::string& base)
{
    // A colon is taken as the sign of an absolute IRI. Other text is appended to the base, which
    // ends in a slash, and an empty <> gives the base itself.
    if (iri.find (':') != std::string::npos)
        return iri;
    return base + iri;
}
} // namespace

std::vector<std::string> lv2ManifestIris (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    const auto file = InputFile::open (pathOf (manifest), 4 << 20);
    if (file.problem() == InputFile::Problem::missing)
        fail ("the LV2 bundle " + pathOf (bundle) + " has no manifest.ttl");
    std::vector<char> bytes;
    if (! file.isOpen())
        fail ("could not read " + pathOf (manifest) + ": " + file.describe());
    if (! file.readAll (bytes))
        fail ("could not read " + pathOf (manifest) + ": it cannot be read to its end");
    const std::string text (bytes.data(), bytes.size());
    if (! utf8text::isValid (text.data(), text.size()))
        fail (pathOf (manifest) + " is not UTF-8 text");

    const auto base = fileIri (bundle);
    std::map<std::string, std::string> prefixes;
    std::vector<std::string> iris;

    // Just enough Turtle for manifests: comments, strings, IRIs, prefix declarations and prefixed
    // names. Whatever else is there is skipped.
    for (std::size_t i = 0; i < text.size();)
    {
        // Each branch moves i past what it has recognised, so the scan ends even on malformed
        // text. Strings and IRIs are consumed whole, so a # inside them does not start a comment.
        const char c = text[i];
        if (c == '#')
        {
            i = text.find ('\n', i);
            continue;
        }
        if (c == '"' || c == '\'')
        {
            const bool isLong = text.compare (i, 3, std::string (3, c)) == 0;
            const auto close = isLong ? std::string (3, c) : std::string (1, c);
            std::size_t j = i + close.size();
            // A backslash takes the next character with it, so the inner quote of "a\"b" does not
            // close the string. The size test comes first because compare throws on a position
            // beyond the end, which an unterminated string can reach.
            while (j < text.size() && text.compare (j, close.size(), close) != 0)
                j += text[j] == '\\' ? 2 : 1;
            i = j + close.size();
            continue;
        }
        if (c == '<')
        {
            const auto end = text.find ('>', i);
            if (end == std::string::npos)
                break;
            iris.push_back (resolveIri (text.substr (i + 1, end - i - 1), base));
            i = end + 1;
            continue;
        }
        // A leading colon starts a name under the empty prefix, and @ starts a directive. A
        // language tag such as @en is also read here, then dropped for want of a colon.
        if (isNameChar (c) || c == ':' || c == '@')
        {
            std::size_t j = i + 1;
            while (j < text.size() && (isNameChar (text[j]) || text[j] == ':'))
                ++j;
            auto word = text.substr (i, j - i);
            // A statement's final dot may touch the name: ex:Amp. becomes ex:Amp, while dots
            // within a name stay.
            while (! word.empty() && word.back() == '.')
                word.pop_back();

            if (word == "@prefix" || word == "PREFIX")
            {
                // @prefix name: <iri> .
                auto k = text.find_first_not_of (" \t\r\n", j);
                // A failed find hands npos down the chain, so the one test of close covers a
                // missing name, colon or bracket.
                const auto colon = k == std::string::npos ? k : text.find (':', k);
                const auto open = colon == std::string::npos ? colon : text.find ('<', colon);
                const auto close = open == std::string::npos ? open : text.find ('>', open);
                if (close == std::string::npos)
                    break;
                // With ex bound to urn:demo#, a later ex:amp is listed as urn:demo#amp. A name
                // that comes before its prefix is first declared is dropped. The namespace IRI
                // itself is not listed.
                prefixes[text.substr (k, colon - k)] = resolveIri (text.substr (open + 1, close - open - 1), base);
                i = close + 1;
                continue;
            }

            const auto colon = word.find (':');
            if (colon != std::string::npos)
                if (const auto prefix = prefixes.find (word.substr (0, colon)); prefix != prefixes.end())
                    iris.push_back (prefix->second + word.substr (colon + 1));
            i = j;
            continue;
        }
        ++i;
    }

    return iris;
}

void addHostFormats (juce::AudioPluginFormatManager& formats)
{
    // The manager's own addDefaultFormats() gave way to a free function in JUCE 8.0.11.
#if JUCE_VERSION >= 0x08000b
    juce::addDefaultFormatsToManager (formats);
#else
    formats.addDefaultFormats();
#endif
}

// Settles on the first format that yields a description: the instance is returned or the failure
// thrown there, with no second try through another format.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats, const juce::File& bundle,
                                                       const std::string& uri, double rate, int block)
{
    if (! bundle.exists())
        fail ("plug-in not found: " + pathOf (bundle));

    const bool isLv2 = bundle.hasFileExtension ("lv2") || bundle.getChildFile ("manifest.ttl").existsAsFile();
    if (! uri.empty() && ! isLv2)
        refuse ("--uri " + uri + ": only an LV2 bundle holds plug-ins by URI, and " + pathOf (bundle) + " is not one");

    for (auto* format : formats.getFormats())
    {
        juce::OwnedArray<juce::PluginDescription> found;

        if (format->getName() == "LV2")
        {
            if (! isLv2 || ! bundle.isDirectory())
                continue;

            // The LV2 world knows every plug-in installed in the usual folders and beside the bundle;
            // the bundle's manifest says which of them live in it.
            const auto manifestIris = lv2ManifestIris (bundle);
            const auto known = format->searchPathsForPlugins (
                juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
            std::vector<std::string> inBundle;
            // A manifest may name a plug-in more than once. Kept twice, it would make
            // inBundle.size() 2, and a bundle with one plug-in would be refused as holding
            // several.
            for (const auto& iri : manifestIris)
                if (known.contains (juce::String::fromUTF8 (iri.c_str())) && std::find (inBundle.begin(), inBundle.end(), iri) == inBundle.end())
                    inBundle.push_back (iri);

            // Joined while inBundle is still complete, since the choice by URI below cuts it to
            // one entry and the refusals list them all.
            std::string names;
            for (const auto& iri : inBundle)
                names += (names.empty() ? "" : ", ") + iri;

            if (inBundle.empty())
                fail ("the LV2 bundle " + pathOf (bundle) + " holds no plug-in the LV2 host can load");

            if (! uri.empty())
            {
                if (std::find (inBundle.begin(), inBundle.end(), uri) == inBundle.end())
                    refuse ("--uri " + uri + ": the LV2 bundle " + pathOf (bundle) + " holds " + names);
                inBundle = { uri };
            }
            else if (inBundle.size() > 1)
                refuse ("the LV2 bundle " + pathOf (bundle) + " holds several plug-ins (" + names + "); choose one with --uri");

            // From here inBundle holds exactly one URI. The twin search has to come before
            // findAllTypesForFile, which is given that URI and not the bundle's path, so it cannot
            // tell two copies apart.
            auto folders = format->getDefaultLocationsToSearch();
            folders.add (bundle.getParentDirectory());
            if (const auto twin = twinBundle (folders, bundle, inBundle.front()); ! twin.empty())
                fail ("the LV2 plug-in " + inBundle.front() + " of " + pathOf (bundle) + " is also installed in " + twin
                      + ", and the LV2 host would load the first one it finds; remove one of them, or render " + twin);

            format->findAllTypesForFile (found, juce::String::fromUTF8 (inBundle.front().c_str()));
        }
        else if (format->fileMightContainThisPluginType (bundle.getFullPathName()))
            format->findAllTypesForFile (found, bundle.getFullPathName());

        for (auto* description : found)
        {
            juce::String error;
            if (auto instance = formats.createPluginInstance (*description, rate, block, error))
                return instance;
            fail ("could not load the plug-in " + pathOf (bundle) + ": " + error.toStdString());
        }

        // For LV2 an empty result is final, as the bundle has already passed the LV2 checks; after
        // another format the next one gets its turn.
        if (format->getName() == "LV2")
            fail ("could not load the plug-in " + pathOf (bundle));
    }

    fail ("no plug-in format recognises " + pathOf (bundle) + " (a VST3 bundle ends in .vst3, an LV2 bundle in .lv2)");
}
