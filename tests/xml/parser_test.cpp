/*
 * Parses short documents from strings and compares the resulting tree, its source offsets and its
 * log lines with exact expectations. Some malformed input still yields a tree and just leaves a
 * line in the log, while other input throws; the tests fix on which side each case falls. An
 * exception's type tells which level gave up: the string parser, an element, a comment or the
 * file. A LogCapture is created before the parse whose messages it is to collect. Element names
 * come out in lower case, so the expected names differ from the source text.
 */
#include "libs/base/file.h"
#include "libs/xml/comment.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/fileparser.h"
#include "libs/xml/stringparser.h"
#include "libs/xml/text.h"

#include "tests/support/logcapture.h"
#include "tests/xml/xml_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace z2iveroded {
namespace xml {
namespace {

using testing::attributes;
using testing::childElement;
using testing::children;
using testing::parse;
using testing::str;

TEST(StringParser, DeclarationCommentAndDocumentElement)
{
    const std::string text = "<?xml version=\"1.0\"?><!-- c -->\n<Root Id='7'>hello</Root>";
    std::unique_ptr<Element> root = parse(text);
    EXPECT_EQ("root", str(root->getNodeName()));
    // Attribute names without a prefix keep their case, and this lookup by literal is
    // case-sensitive, so it has to say "Id".
    const Attribute* id = root->getAttribute("Id");
    ASSERT_NE(nullptr, id);
    EXPECT_EQ("7", str(id->getValue()));
    EXPECT_EQ(AttributeValue::SIMPLE_QUOTE, id->getAttributeValue().getQuoteKind());
    ASSERT_EQ(1u, root->getChildCount());
    EXPECT_EQ("hello", str(root->getFirstChild()->getNodeValue()));
    // Offsets count from the start of the whole text, not from the element: start is 32, at the
    // opening bracket, and end is 57, one past the last character.
    EXPECT_EQ(text.find("<Root"), root->getStartPos());
    EXPECT_EQ(text.size(), root->getEndPos());
}

// Without a complete start tag there is no document element, and the string parser throws its own
// exception. An unclosed comment before the element fails earlier, with the comment's exception.
TEST(StringParser, TextsWithoutDocumentElementThrow)
{
    for (const char* text : {"", "no markup", "<!-- only a comment -->", "<?xml version='1.0'", "<abc"}) {
        EXPECT_THROW(parse(text), EXmlStringParser) << text;
    }
    EXPECT_THROW(parse("<!-- never closed <a/>"), EXmlComment);
}

TEST(StringParser, WhateverFollowsTheDocumentElementIsIgnored)
{
    std::unique_ptr<Element> root = parse("<a>x</a><b/>stray");
    EXPECT_EQ("a", str(root->getNodeName()));
    EXPECT_EQ(1u, root->getChildCount());
}

// End tag names are not compared. The </a> closes b, so a is still open when the text ends at
// offset 10, which is logged with an empty excerpt and does not throw.
TEST(StringParser, EndTagsCloseTheInnermostElementWhateverTheirName)
{
    z2test::LogCapture capture;
    std::unique_ptr<Element> a = parse("<a><b></a>");
    EXPECT_EQ(1u, a->getChildCount());
    EXPECT_EQ("b", str(childElement(*a, 0).getNodeName()));
    EXPECT_EQ(std::vector<std::string>{"no tag found:  (offset 10)"}, capture.texts("xml.Element", "fromXml"));
}

TEST(StringParser, AnUnclosedChildMakesEveryLevelEndWithoutException)
{
    z2test::LogCapture capture;
    std::unique_ptr<Element> a = parse("<a><b><c>rest");
    // The innermost element keeps the remaining text as a child. It logs first, with the offset 9
    // where its content starts; b and a then log in turn with nothing left to show.
    EXPECT_EQ("rest", str(childElement(childElement(*a, 0), 0).getFirstChild()->getNodeValue()));
    EXPECT_EQ((std::vector<std::string>{"no tag found: rest (offset 9)", "no tag found: ", "no tag found: "}),
              capture.texts("xml.Element", "fromXml"));
}

// The x in front of the comment gives no node, while the y and z in front of a tag do, hence four
// children. Values are trimmed, and content made of blanks alone creates no text.
TEST(StringParser, ContentKeepsCommentsTextAndElementsInOrder)
{
    const std::string text = "<a> x <!-- c --> y <b/> z </a>";
    std::unique_ptr<Element> a = parse(text);
    std::vector<const Node*> nodes = children(*a);
    ASSERT_EQ(4u, nodes.size());
    EXPECT_EQ(Node::COMMENT, nodes[0]->getNodeType());
    EXPECT_EQ("c", str(nodes[0]->getNodeValue()));
    EXPECT_EQ("y", str(nodes[1]->getNodeValue()));
    // Positions are those before trimming: the value y is reported at 16, the blank right after
    // the comment.
    EXPECT_EQ(text.find("-->") + 3, dynamic_cast<const Text&>(*nodes[1]).getValuePos());
    EXPECT_EQ("b", str(nodes[2]->getNodeName()));
    // An element's start includes the text in front of it, so b reports the same 16 as y and not
    // the place of its own bracket.
    EXPECT_EQ(text.find("-->") + 3, dynamic_cast<const Element&>(*nodes[2]).getStartPos());
    EXPECT_EQ("z", str(nodes[3]->getNodeValue()));
    EXPECT_EQ(0u, parse("<a> \t\r\n </a>")->getChildCount());
}

TEST(StringParser, AttributeValuesAndForms)
{
    // Blanks around the equals sign and at the ends of quoted values are dropped, and a repeated
    // name is kept twice, in order. A bare name has an empty value, so hasValue is what tells flag
    // from an attribute with a value.
    std::unique_ptr<Element> e = parse("<e a=' x ' b=\" y \" c = z q=\"&quot;q&quot;\" amp='&amp;' flag d=1 d=2>t</e>");
    EXPECT_EQ((std::vector<std::string>{"a=x", "b=y", "c=z", "q=\"q\"", "amp=&", "flag=", "d=1", "d=2"}),
              attributes(*e));
    EXPECT_FALSE(e->getAttribute("flag")->hasValue());
    EXPECT_TRUE(e->getAttribute("c")->hasValue());
    EXPECT_EQ(AttributeValue::NO_QUOTE, e->getAttribute("c")->getAttributeValue().getQuoteKind());

    // An unquoted value takes the slash with it, so this tag does not close itself. The element
    // runs to the end of the text and is returned without children.
    std::unique_ptr<Element> bare = parse("<a b=c/>");
    EXPECT_EQ((std::vector<std::string>{"b=c/"}), attributes(*bare));
    EXPECT_EQ(0u, bare->getChildCount());
}

// The tag ends at the first closing bracket, even inside quotes, while the value is read up to its
// closing quote. The part after the bracket therefore appears twice: in the value 1>2 and at the
// start of the content.
TEST(StringParser, AGreaterThanInsideAQuotedValueEndsTheStartTag)
{
    std::unique_ptr<Element> e = parse("<e v=\"1>2\">t</e>");
    EXPECT_EQ("1>2", str(e->getAttribute("v")->getValue()));
    EXPECT_EQ("2\">t", str(e->getFirstChild()->getNodeValue()));
}

// The parse of an element lives in a file of its own, but its texts name
// the unit: its exceptions and the traces of its catch sites say
// "element.cpp".
TEST(StringParser, ElementParseTextsNameTheElementUnit)
{
    struct Case {
        const char* what;
        std::string text;
        bool traced;  // a catch site of the element's parse logs a trace
    };
    // In the first case the attribute value fails and the element's parse catches that on its way
    // out, which leaves a trace. In the second the element's parse throws by itself, and no catch
    // site of its own is passed.
    const Case cases[] = {
        {"an unclosed attribute value", "<a v='never closed></a>", true},
        {"an unclosed start tag", "<a><b v='1'", false},
    };
    for (const Case& k : cases) {
        z2test::LogCapture capture;
        try {
            parse(k.text);
            ADD_FAILURE() << k.what << ": parsed";
        } catch (const EXmlElement& e) {
            // Position 0 means that the text begins with the class and the unit, not merely that
            // it contains them.
            EXPECT_EQ(0u, std::string(e.toString().str()).find("EXmlElement:element.cpp:")) << k.what;
        }
        // The attribute's catch site traces before the element's.
        const std::vector<std::string> traces = capture.texts("Exception", "catch");
        const bool elementTrace = std::any_of(traces.begin(), traces.end(), [](const std::string& trace) {
            return trace.find(" -> element.cpp:") != std::string::npos;
        });
        EXPECT_EQ(k.traced, elementTrace) << k.what;
    }
}

// The excerpt holds 24 characters, followed by dots, so the rest of the document stays out of the
// log. Offset 21 is the opening quote: 5 for the cfg tag, 7 for "<proxy " and 9 for "password=".
TEST(StringParser, AnUnclosedAttributeValueLogsAnExcerptAndFailsTheElement)
{
    z2test::LogCapture capture;
    EXPECT_THROW(parse("<cfg><proxy password='secret-and-more-of-the-document-that-follows/></cfg>"), EXmlElement);
    EXPECT_EQ(std::vector<std::string>{"Problem with element: 'secret-and-more-of-the-... (offset 21)"},
              capture.texts("xml.AttributeValue", "parse"));
}

TEST(StringParser, NamespaceDeclarations)
{
    std::unique_ptr<Element> a = parse("<a xmlns='u'><b/></a>");
    EXPECT_EQ((std::vector<std::string>{"xmlns=u"}), attributes(*a));
    EXPECT_TRUE(a->isNamespaceSet());
    // The child receives an xmlns attribute that its source does not have. isNamespaceSet stays
    // false on it, which tells an inherited namespace from a declared one.
    EXPECT_EQ((std::vector<std::string>{"xmlns=u"}), attributes(childElement(*a, 0)));
    EXPECT_FALSE(childElement(*a, 0).isNamespaceSet());

    std::unique_ptr<Element> prefixed = parse("<p:a xmlns:p='u'><p:b><p:c/></p:b></p:a>");
    EXPECT_EQ("a", str(prefixed->getNodeName()));
    EXPECT_EQ("u", str(prefixed->getNodeNamespace()));
    const Element& b = childElement(*prefixed, 0);
    EXPECT_EQ("b", str(b.getNodeName()));
    EXPECT_EQ("u", str(b.getNodeNamespace()));
    EXPECT_EQ("c", str(childElement(b, 0).getNodeName())) << "the prefixes reach the grandchild";

    // Here a declares a prefix but has no namespace itself, so its children do not see the prefix.
    // The child keeps its full name p:b and the parse goes on with a log line.
    z2test::LogCapture capture;
    std::unique_ptr<Element> undeclared = parse("<a xmlns:p='u'><p:b/></a>");
    EXPECT_EQ("p:b", str(childElement(*undeclared, 0).getNodeName()));
    EXPECT_EQ(std::vector<std::string>{"non-defined qualified name for element"}, capture.texts("Element", "parse"));
}

// Children see the prefixes of a parent that has a namespace, and their own
// declarations in front of them. A scope is shared, not copied per child:
// here a copy each would hold a billion entries.
TEST(StringParser, PrefixScopesAreSharedByTheChildrenThatInheritThem)
{
    // The inner p hides the outer one for b itself and for its children, and the sibling d sees
    // "one" again: a child's declarations must not leak into the scope it shares.
    std::unique_ptr<Element> nested =
        parse("<a xmlns='u' xmlns:p='one'><p:b xmlns:p='two' xmlns:q='three'><p:c/><q:c/></p:b><p:d/></a>");
    const Element& b = childElement(*nested, 0);
    EXPECT_EQ("two", str(b.getNodeNamespace()));
    EXPECT_EQ("two", str(childElement(b, 0).getNodeNamespace()));
    EXPECT_EQ("three", str(childElement(b, 1).getNodeNamespace()));
    EXPECT_EQ("one", str(childElement(*nested, 1).getNodeNamespace()));

    const int declarations = 10000;
    const int elements = 100000;
    std::string text = "<a xmlns='u'";
    for (int i = 0; i < declarations; ++i) {
        text += " xmlns:p" + std::to_string(i) + "='n" + std::to_string(i) + "'";
    }
    text += ">";
    // Prefixes are used in turn, so the last element, 99999, has p9999 and must resolve to n9999.
    for (int i = 0; i < elements; ++i) {
        text += "<p" + std::to_string(i % declarations) + ":e/>";
    }
    std::unique_ptr<Element> wide = parse(text + "</a>");
    ASSERT_EQ(static_cast<unsigned int>(elements), wide->getChildCount());
    const Element& last = childElement(*wide, elements - 1);
    EXPECT_EQ("e", str(last.getNodeName()));
    EXPECT_EQ("n" + std::to_string((elements - 1) % declarations), str(last.getNodeNamespace()));
}

// Prefixes are lowered, so P and p are the same one. Each resolved attribute adds its own xmlns:p
// at the end of the list, hence two equal entries. The undeclared q keeps its name, adds nothing
// and logs a line.
TEST(StringParser, PrefixedAttributesGetADeclarationEach)
{
    z2test::LogCapture capture;
    std::unique_ptr<Element> a = parse("<a xmlns:P='u' P:x='1' p:y='2' q:z='3'/>");
    EXPECT_EQ((std::vector<std::string>{"p:x=1", "p:y=2", "q:z=3", "xmlns:p=u", "xmlns:p=u"}), attributes(*a));
    EXPECT_EQ(std::vector<std::string>{"non-defined qualified name for attribute : q"},
              capture.texts("Element", "parse"));
}

TEST(StringParser, ASecondXmlnsKeepsTheFirst)
{
    z2test::LogCapture capture;
    std::unique_ptr<Element> a = parse("<a xmlns='u' xmlns='v'/>");
    EXPECT_EQ("u", str(a->getNodeNamespace()));
    EXPECT_EQ(std::vector<std::string>{"redefinition of xmlns attribute"}, capture.texts("Element", "parse"));
}

// The declaration counts as the document element and is never closed, so the real root a becomes
// its child. Callers have to look one level down.
TEST(StringParser, ADocumentTypeDeclarationIsReadAsAnElement)
{
    std::unique_ptr<Element> doctype = parse("<!DOCTYPE x><a/>");
    EXPECT_EQ("!doctype", str(doctype->getNodeName()));
    EXPECT_EQ((std::vector<std::string>{"x="}), attributes(*doctype));
    EXPECT_EQ("a", str(childElement(*doctype, 0).getNodeName()));
}

// The regular closer wins wherever it stands. The spaced form ends a comment if no regular closer
// follows: the third case runs on past it, the second stops there.
TEST(CommentParser, DoubleDashesAndTheSpacedCloser)
{
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"<!-- a -- b -->", "a -- b"},
        {"<!-- a -- > b", "a"},
        {"<!-- a -- > b --> c", "a -- > b"},
    };
    for (const auto& c : cases) {
        Comment comment;
        comment.parse(c.text, 0);
        EXPECT_EQ(c.value, str(comment.getNodeValue())) << c.text;
    }
    z2test::LogCapture capture;
    Comment open;
    EXPECT_THROW(open.parse("<!-- never", 0), EXmlComment);
    // Offset 4 is the place right after the comment's opening, and the excerpt keeps the blank
    // found there.
    EXPECT_EQ(std::vector<std::string>{"bad xml file format:  never (offset 4)"}, capture.texts("xml.Comment", "parse"));
}

// Before the document element an unclosed comment throws; inside an element it does not. It leaves
// an empty comment node and ends a, so c is never read.
TEST(CommentParser, AnUnclosedCommentInsideAnElementEndsIt)
{
    z2test::LogCapture capture;
    std::unique_ptr<Element> a = parse("<a><b/><!-- never closed <c/></a>");
    ASSERT_EQ(2u, a->getChildCount());
    EXPECT_EQ(Node::COMMENT, children(*a)[1]->getNodeType());
    EXPECT_EQ("", str(children(*a)[1]->getNodeValue()));
}

TEST(StringParser, ErrorLinesShowAnExcerptNotTheRestOfTheDocument)
{
    z2test::LogCapture capture;
    EXPECT_THROW(parse("<a><?xml never closed, and the proxy password follows</a>"), EXmlElement);
    EXPECT_THROW(parse("<a>text<name-without-end-and-then-a-password"), EXmlElement);
    // The two failures log under scopes that differ in the case of one letter, and the lookup must
    // use the matching one. Offset 3 is at the opening bracket, offset 8 just after it.
    EXPECT_EQ(std::vector<std::string>{"bad xml file format: <?xml never closed, and ... (offset 3)"},
              capture.texts("xml.Element", "parse"));
    EXPECT_EQ(std::vector<std::string>{"bad xml file format: name-without-end-and-the... (offset 8)"},
              capture.texts("xml.element", "parse"));
}

// Trimming comes first, so a blank written as a character reference survives. Decoding makes a
// single pass: &amp;lt; gives &lt; and no further. References that are unknown, empty, unfinished
// or name a surrogate stay as written, and code points come out as UTF-8, such as e9 as c3 a9.
TEST(StringParser, TextAndValuesAreDecodedAfterTrimming)
{
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"<a>&lt;b&gt; &amp; &quot;&apos;</a>", "<b> & \"'"},
        {"<a>&#32;padded&#9;</a>", " padded\t"},
        {"<a>&#x41;&#66;&#xe9;&#x20AC;</a>", "AB\xc3\xa9\xe2\x82\xac"},
        {"<a>a & b; &unknown; &#xD800; &#; &amp</a>", "a & b; &unknown; &#xD800; &#; &amp"},
        {"<a>&amp;lt;</a>", "&lt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, str(parse(c.text)->getFirstChild()->getNodeValue())) << c.text;
    }
    EXPECT_EQ(" v ", str(parse("<a b='&#32;v&#32;'/>")->getAttribute("b")->getValue()));
}

TEST(StringParser, NestingIsBoundedOnASmallStack)
{
    // The elements are left open on purpose: that alone does not throw, so an exception can come
    // from the depth limit.
    auto nested = [](unsigned int depth) {
        std::string text;
        for (unsigned int i = 0; i < depth; ++i) {
            text += "<e>";
        }
        return text + "x";
    };
    // Results leave the small stack as flags and are checked afterwards. Exactly ms_maxDepth
    // levels must fit on that stack and parse, and one more must throw.
    bool deepFailed = false;
    bool limitParsed = false;
    testing::runOnSmallStack([&] {
        z2test::LogCapture capture;
        try {
            parse(nested(100000));
        } catch (const EXmlElement&) {
            deepFailed = true;
        }
        limitParsed = parse(nested(Element::ms_maxDepth)) != nullptr;
    });
    EXPECT_TRUE(deepFailed);
    EXPECT_TRUE(limitParsed);
    EXPECT_THROW(parse(nested(Element::ms_maxDepth + 1)), EXmlElement);
}

// The failure to open passes through the parser as the file's own exception, not as an XML one, so
// callers have to handle both kinds.
TEST(FileParser, AMissingFileLogsAndThrowsEFile)
{
    z2test::LogCapture capture;
    EXPECT_THROW(FileParser().parse("/nonexistent/dir/doc.xml"), EFile);
    EXPECT_EQ(std::vector<std::string>{"cannot open /nonexistent/dir/doc.xml"}, capture.texts("File", "readAllFile"));
}

}  // namespace
}  // namespace xml
}  // namespace z2iveroded
