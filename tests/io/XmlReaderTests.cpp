// The one reader of outside XML: the same tree as the framework's parser for every document it can
// read, and a refusal, without recursion, for what the framework's parser hangs on, recurses
// through without bound, or that is no XML.

#include <gtest/gtest.h>

#include <string>

#include "io/XmlReader.h"

namespace
{
std::string nested (int levels, bool closed)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    if (closed)
        for (int i = 0; i < levels; ++i)
            text += "</a>";
    return text;
}

std::unique_ptr<juce::XmlElement> parsed (const std::string& text) { return xmlreader::parse (text.data(), text.size()); }

/** A state tree as both plug-ins write it: parameters, names with every character the writer
    escapes, and a nested node. */
juce::XmlElement writtenState()
{
    juce::XmlElement xml ("KestruneGuitar");
    xml.setAttribute ("presetName", juce::String::fromUTF8 ("Lead <\"&'> \xc3\xa6 \xf0\x9f\x8e\xb8\ttab\r\nline"));
    xml.setAttribute ("windowWidth", 1056);
    for (const char* id : { "volume", "pickup", "bendTime" })
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", 0.25);
    }
    xml.createNewChildElement ("extra")->createNewChildElement ("deeper")->setAttribute ("x", "y");
    return xml;
}
} // namespace

TEST (XmlReader, ReadsEveryDocumentAsTheFrameworksParserDoes)
{
    const auto state = writtenState();
    const std::string cases[] = {
        // What the plug-ins write: a chunk's one line, a preset file, a settings file.
        state.toString (juce::XmlElement::TextFormat().singleLine()).toStdString(),
        state.toString().toStdString(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"libraryRoot\" val=\"/home/u/Kestrune &amp; co\"/>\n"
        "  <VALUE name=\"device\">\n    <DEVICESETUP deviceType=\"ALSA\"/>\n  </VALUE>\n</PROPERTIES>\n",
        // What a person or another program may write.
        "<a x='single' y=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#x1F3B8;\" z=\"line\r\nend\"/>",
        "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<?editor keep?>\n<a>\n  <!-- between -->\n  <b/>\n</a>",
        "<a>text\r\nmore\rend<b/><![CDATA[<raw> & ]]>&lt;tail&gt;</a>",
        "<a/><b/>",
        "<a/>trailing text",
        "  \n<a/>",
    };

    for (const auto& text : cases)
    {
        const auto framework = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (framework, nullptr) << text;

        const auto ours = parsed (text);
        ASSERT_NE (ours, nullptr) << text;
        EXPECT_TRUE (ours->isEquivalentTo (framework.get(), false)) << text << "\nframework: "
                                                                    << framework->toString().toStdString()
                                                                    << "\nours: " << ours->toString().toStdString();
        // Text the framework decoded itself reads the same.
        const auto fromString = xmlreader::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (fromString, nullptr) << text;
        EXPECT_TRUE (fromString->isEquivalentTo (framework.get(), false)) << text;
    }

    // A byte-order mark, which the framework skips when it reads a file.
    const auto withMark = parsed ("\xef\xbb\xbf<a x='1'/>");
    ASSERT_NE (withMark, nullptr);
    EXPECT_EQ (withMark->toString(), parsed ("<a x='1'/>")->toString());
}

TEST (XmlReader, RefusesWhatTheFrameworksParserCannotReadAndWhatIsNoXml)
{
    const struct
    {
        std::string text;
        const char* what;
    } cases[] = {
        // The framework's parser never returns on these.
        { "<Kestrune><?a?>b</Kestrune>", "a processing instruction followed by text" },
        { "<Kestrune>x<?a?> b</Kestrune>", "text, a processing instruction, text" },
        { "<a><?xml version=\"1.0\"?>b</a>", "a declaration inside an element" },
        { "<a><?a?></a>", "a processing instruction alone inside an element" },
        // Its entities are expanded recursively by the framework and not at all by pugixml.
        { "<!DOCTYPE a [<!ENTITY e \"<a>&e;</a>\">]><a>&e;</a>", "a document type declaration" },
        // It recurses once per level.
        { nested (30000, false), "thirty thousand levels, never closed" },
        { nested (xmlreader::maxDepth + 1, true), "one level more than the limit" },
        // Not XML, or not text.
        { "", "empty" },
        { " \r\n", "white space only" },
        { "plain text", "no element" },
        { "text<a/>", "text before the element" },
        { "<a>", "an element never closed" },
        { "<a></b>", "mismatched tags" },
        { "<a x='1' x='2'/>", "the same attribute twice" },
        { "<a x=1/>", "an unquoted attribute" },
        { "<1a/>", "a name that is no XML name" },
        { "<a x='&#xD800;'/>", "a reference to a surrogate" },
        { "<a x='&#x110000;'/>", "a reference beyond U+10FFFF" },
        { "<a x='\xe6'/>", "a Latin-1 byte" },
        { "<a x='\xf0\x9f\x8e'/>", "a truncated sequence" },
        { std::string ("<a x='1\0'/>", 11), "a zero byte" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (parsed (c.text), nullptr) << c.what;
        if (c.text.rfind ("<", 0) == 0)
        {
            EXPECT_FALSE (xmlreader::frameworkCanParse (c.text.data(), c.text.size())) << c.what;
        }
    }
}

TEST (XmlReader, LimitsHoldExactlyAtTheirValues)
{
    EXPECT_NE (parsed (nested (xmlreader::maxDepth, true)), nullptr);
    EXPECT_EQ (parsed (nested (xmlreader::maxDepth + 1, true)), nullptr);
    // A million levels: pugixml parses them without recursion, and no tree is built.
    EXPECT_EQ (parsed (nested (1000000, true)), nullptr);

    const auto flat = [] (int children, int attributes) {
        std::string text = "<a";
        for (int i = 0; i < attributes; ++i)
            text += " n" + std::to_string (i) + "=''";
        text += ">";
        for (int i = 0; i < children; ++i)
            text += "<b/>";
        return text + "</a>";
    };
    const auto wide = parsed (flat (xmlreader::maxNodes - 1, 0));
    ASSERT_NE (wide, nullptr);
    EXPECT_EQ (wide->getNumChildElements(), xmlreader::maxNodes - 1);
    EXPECT_EQ (parsed (flat (xmlreader::maxNodes, 0)), nullptr);
    EXPECT_NE (parsed (flat (0, xmlreader::maxNodes - 1)), nullptr);
    EXPECT_EQ (parsed (flat (0, xmlreader::maxNodes)), nullptr);
}

TEST (XmlReader, FrameworkCanParseTextThatDoesNotStartLikeXml)
{
    // The framework's parser gives up at once on these, whatever follows.
    for (const std::string text : { "", "/home/u/<?a?>b", "C:\\Kestrune", "  x<a><?a?>b</a>" })
        EXPECT_TRUE (xmlreader::frameworkCanParse (text.data(), text.size())) << text;

    EXPECT_TRUE (xmlreader::frameworkCanParse (juce::String ("<a x=\"1\"><b/></a>")));
    EXPECT_FALSE (xmlreader::frameworkCanParse (juce::String (" <a><?a?>b</a>")));
    EXPECT_FALSE (xmlreader::frameworkCanParse (juce::String::fromUTF8 ("\xef\xbb\xbf<a><?a?>b</a>")));
}
