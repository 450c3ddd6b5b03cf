#pragma once

// The one reader of XML from outside bytes: host state chunks, preset files and the settings file
// of both plug-ins. The framework's own XML parser recurses once per nested element and never
// returns on a processing instruction followed by text inside an element, so outside bytes are
// parsed here with pugixml (which parses without recursion) and the framework's tree is built from
// its result with an explicit stack, within the limits below.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace xmlreader
{
/** Elements nested deeper than this are refused. The framework walks its trees recursively
    (copying, writing, destroying, turning them into a ValueTree), so the limit bounds the stack any
    later use of a document needs; the documents of this system are two or three levels deep. */
inline constexpr int maxDepth = 64;

/** Elements, attributes and texts of one document, at most. The framework interns every name and
    searches an element's attribute list on every insertion: the limit keeps that work small. */
inline constexpr int maxNodes = 1 << 13;

/** The document element of UTF-8 bytes (a byte-order mark may lead), as the framework's parser
    would build it: attributes in document order, texts as text elements (line ends made "\n",
    texts of white space only left out), comments and the declaration skipped, anything after the
    document element ignored. nullptr when the bytes are not well-formed UTF-8 (utf8text::isValid:
    zero bytes included), not well-formed XML, hold text or a document type declaration before the
    document element, a processing instruction inside it, an element with the same attribute
    twice, a character reference to a surrogate or beyond U+10FFFF, or go beyond maxDepth or
    maxNodes. Any thread; never recurses. */
[[nodiscard]] std::unique_ptr<juce::XmlElement> parse (const char* data, std::size_t size);

/** The same for text already held by a framework string (a UTF-16 file the framework decoded). */
[[nodiscard]] std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

/** True when the framework's own XML parser, handed these bytes, returns promptly within a bounded
    depth: they do not start like XML (after white space it finds no '<' and gives up at once), or
    parse() accepts them (parse() refuses all the framework's parser cannot read safely: invalid
    UTF-8, processing instructions inside an element, document types, nesting beyond maxDepth).
    For the few places where the framework parses text itself (its settings file object). */
[[nodiscard]] bool frameworkCanParse (const char* data, std::size_t size);

/** frameworkCanParse for text held by a framework string. */
[[nodiscard]] bool frameworkCanParse (const juce::String& text);
} // namespace xmlreader
