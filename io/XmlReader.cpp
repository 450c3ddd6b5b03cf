#include "io/XmlReader.h"

#include <optional>
#include <vector>

#include <pugixml.hpp>

#include "io/Utf8Text.h"

namespace xmlreader
{
namespace
{
// Entities and character references decoded, CDATA sections kept; texts outside the document
// element kept too (as a fragment), so that text before it can be refused as the framework does;
// declarations, processing instructions and the document type kept, so that they can be refused
// where the framework's parser cannot read them. Attribute values keep their white space and line
// ends as written, as in the framework's parser.
constexpr unsigned int parseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_fragment | pugi::parse_pi
                                      | pugi::parse_declaration | pugi::parse_doctype;

/** The document element: the first element at the top, with no text and no document type
    declaration before it. The framework's parser expands the entities of a document type
    declaration (recursively, without bound); pugixml would leave them unexpanded, so the document
    would read differently. No writer of this system makes one. */
pugi::xml_node documentElement (const pugi::xml_document& document)
{
    for (auto node = document.first_child(); node; node = node.next_sibling())
    {
        if (node.type() == pugi::node_element)
            return node;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata || node.type() == pugi::node_doctype)
            return {};
    }
    return {};
}

/** Decoded text as a framework string; nothing when a character reference made it invalid UTF-8
    (a surrogate, a value beyond U+10FFFF). */
std::optional<juce::String> textOf (const char* text)
{
    return utf8text::toString (text);
}

/** Line ends of a text as the framework's parser leaves them: CR LF and a lone CR become LF. */
juce::String withNewlines (const juce::String& text)
{
    return text.replace ("\r\n", "\n").replaceCharacter ('\r', '\n');
}

class Builder
{
public:
    std::unique_ptr<juce::XmlElement> build (pugi::xml_node rootNode)
    {
        auto root = makeElement (rootNode);
        if (root == nullptr)
            return nullptr;

        struct Pending
        {
            pugi::xml_node source;
            juce::XmlElement* target;
            int depth;
        };
        std::vector<Pending> pending { { rootNode, root.get(), 1 } };

        while (! pending.empty())
        {
            const auto [source, target, depth] = pending.back();
            pending.pop_back();

            // Last child first: prepending keeps document order, each child in constant time (the
            // framework's append walks the whole list).
            for (auto child = source.last_child(); child; child = child.previous_sibling())
            {
                if (child.type() == pugi::node_element)
                {
                    if (depth >= maxDepth)
                        return nullptr;

                    auto element = makeElement (child);
                    if (element == nullptr)
                        return nullptr;

                    auto* added = element.release();
                    target->prependChildElement (added);
                    pending.push_back ({ child, added, depth + 1 });
                }
                else if (child.type() == pugi::node_pi || child.type() == pugi::node_declaration)
                {
                    // The framework's parser takes one inside an element for white space and never
                    // gets past text after it; no writer of this system makes one.
                    return nullptr;
                }
                else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                {
                    const auto text = textOf (child.value());
                    if (! text || ++nodes > maxNodes)
                        return nullptr;

                    target->prependChildElement (juce::XmlElement::createTextElement (
                        child.type() == pugi::node_pcdata ? withNewlines (*text) : *text));
                }
            }
        }

        return root;
    }

private:
    std::unique_ptr<juce::XmlElement> makeElement (pugi::xml_node node)
    {
        const auto tag = textOf (node.name());
        if (! tag || ! juce::XmlElement::isValidXmlName (*tag) || ++nodes > maxNodes)
            return nullptr;

        auto element = std::make_unique<juce::XmlElement> (*tag);

        for (auto attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
        {
            const auto name = textOf (attribute.name());
            const auto value = textOf (attribute.value());
            if (! name || ! value || ! juce::XmlElement::isValidXmlName (*name) || ++nodes > maxNodes)
                return nullptr;

            // The same attribute twice is no XML; the framework's writer never does it.
            if (element->hasAttribute (*name))
                return nullptr;

            element->setAttribute (juce::Identifier (*name), *value);
        }

        return element;
    }

    int nodes = 0;
};
} // namespace

std::unique_ptr<juce::XmlElement> parse (const char* data, std::size_t size)
{
    // Checked first: pugixml passes invalid sequences through, and the framework's strings must
    // never hold them.
    if (size == 0 || ! utf8text::isValid (data, size))
        return nullptr;

    pugi::xml_document document;
    if (document.load_buffer (data, size, parseOptions, pugi::encoding_utf8).status != pugi::status_ok)
        return nullptr;

    const auto root = documentElement (document);
    if (! root)
        return nullptr;

    return Builder().build (root);
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    const char* raw = text.toRawUTF8();
    return parse (raw, text.getNumBytesAsUTF8());
}

bool frameworkCanParse (const char* data, std::size_t size)
{
    // The framework skips a UTF-8 byte-order mark and white space, then gives up unless it finds
    // '<' (a declaration, a document type, a comment or an element all start with it).
    std::size_t i = size >= 3 && data[0] == '\xef' && data[1] == '\xbb' && data[2] == '\xbf' ? 3 : 0;
    while (i < size && (data[i] == ' ' || (data[i] >= 9 && data[i] <= 13)))
        ++i;
    if (i == size || data[i] != '<')
        return true;

    return parse (data, size) != nullptr;
}

bool frameworkCanParse (const juce::String& text)
{
    return frameworkCanParse (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace xmlreader
