/*
 * Builds small element trees, by hand or by parsing a string, and checks how they render, how they
 * are searched and edited, how they survive a store and load, and how they are freed. Nodes are
 * made with new and handed to append; from then on the tree owns them, until remove gives one back
 * to the caller. Where a problem is reported through the log, a LogCapture has to exist before the
 * call, and its texts are then compared by scope and method name. The expected strings are exact,
 * so a change in whitespace, escaping or child order shows here.
 */
#include "libs/base/file.h"
#include "libs/base/exceptions.h"
#include "libs/xml/comment.h"
#include "libs/xml/element.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/text.h"

#include "tests/support/keyeddocument.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"
#include "tests/xml/xml_test_helpers.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace xml {
namespace {

using testing::attributes;
using testing::children;
using testing::str;

// The result belongs to nobody until it is appended, so callers must pass it on to a tree.
Element* elementNamed(const char* name)
{
    return new Element(name);
}

// Texts and comments have an empty node name, so their value stands in for it. One list can then
// show the order of a mixed set of children, such as "k", "t1", "a".
std::vector<std::string> childNames(const Element& element)
{
    std::vector<std::string> names;
    for (const Node* child : children(element)) {
        const std::string name = str(child->getNodeName());
        names.push_back(name.empty() ? str(child->getNodeValue()) : name);
    }
    return names;
}

TEST(NodeFactories, CreateMakesTheThreeRegisteredTypes)
{
    std::unique_ptr<Node> element(Node::create(Node::ELEMENT));
    std::unique_ptr<Node> text(Node::create(Node::TEXT));
    std::unique_ptr<Node> comment(Node::create(Node::COMMENT));
    EXPECT_NE(nullptr, dynamic_cast<Element*>(element.get()));
    EXPECT_NE(nullptr, dynamic_cast<Text*>(text.get()));
    EXPECT_NE(nullptr, dynamic_cast<Comment*>(comment.get()));
}

TEST(NodeFactories, ATypeWithoutFactoryGivesNullAndOneOutsideTheTableThrows)
{
    // Two failures are told apart: a valid type with no factory returns null and logs under
    // xml.Node, while a number outside the table, on either side, throws and logs under
    // Node::Factory.
    z2test::LogCapture capture;
    EXPECT_EQ(nullptr, Node::create(Node::ATTRIBUTE));
    EXPECT_EQ(std::vector<std::string>{"cannot create for type: 1"}, capture.texts("xml.Node", "create"));

    EXPECT_THROW(Node::create(static_cast<Node::Type>(12)), XmlException);
    EXPECT_THROW(Node::create(static_cast<Node::Type>(-1)), XmlException);
    EXPECT_EQ((std::vector<std::string>{"12: invalid xml type", "-1: invalid xml type"}),
              capture.texts("Node::Factory", "create"));
}

// An element or comment child starts a new line with one more tab, while a text follows directly
// on what precedes it. An element whose content is just a text, like name, therefore stays on one
// line, since a break there would become part of its content.
TEST(ElementRendering, WorkedExampleByteForByte)
{
    Element doc("doc");
    Attribute* version = new Attribute(true);
    version->setName("version");
    version->setValue("1");
    doc.append(version);
    doc.append(new Text("hello"));
    doc.append(elementNamed("item"));
    doc.append(new Comment("note"));
    Element* name = elementNamed("name");
    name->append(new Text("x"));
    doc.append(name);

    EXPECT_EQ("<doc version=\"1\">hello\n"
              "\t<item/>\n"
              "\t<!--\n"
              "\tnote\n"
              "\t-->\n"
              "\t<name>x</name>\n"
              "</doc>",
              str(doc.toXml(String::null)));
}

TEST(ElementRendering, EmptyElementsTextChildrenAndEmptyComments)
{
    // The argument of toXml is the indentation put in front of the element itself, here two
    // spaces.
    Element a("a");
    EXPECT_EQ("  <a/>", str(a.toXml("  ")));
    a.append(new Text("x"));
    EXPECT_EQ("<a>x</a>", str(a.toXml(String::null)));

    Element holder("b");
    holder.append(new Comment());
    // An empty comment writes no markers, but the line break before it and the one before the end
    // tag remain.
    EXPECT_EQ("<b>\n\n</b>", str(holder.toXml(String::null)));
    EXPECT_EQ("", str(Comment().toHtml()));
    EXPECT_EQ("<!--\r\nc\r\n// -->", str(Comment("c").toHtml()));
}

// The parser trims a text before it decodes it, so blanks at the ends must be written as &#32; to
// survive the round trip. An ampersand is escaped even when it already begins an entity: the
// literal text &amp; becomes &amp;amp; and parses back to &amp;.
TEST(ElementRendering, TextAndValuesAreEscapedSoTheyParseBack)
{
    Element a("a");
    Attribute* attribute = new Attribute(true);
    attribute->setName("v");
    attribute->setValue("1<2 & 3>0");
    a.append(attribute);
    a.append(new Text(" <b>&amp; "));
    EXPECT_EQ("<a v=\"1&lt;2 &amp; 3&gt;0\">&#32;&lt;b&gt;&amp;amp;&#32;</a>", str(a.toXml(String::null)));

    std::unique_ptr<Element> back = testing::parse(str(a.toXml(String::null)));
    EXPECT_EQ(" <b>&amp; ", str(back->getFirstChild()->getNodeValue()));
    EXPECT_EQ("1<2 & 3>0", str(back->getAttribute("v")->getValue()));
}

// Inside simple quotes the double quote stays as it is, and the reverse. Without quotes both are
// escaped, as neither is a delimiter there.
TEST(AttributeRendering, EachQuoteKindEscapesItsOwnQuote)
{
    const struct {
        const char* quote;
        const char* expected;
    } cases[] = {
        {"simple", "'a&#39;b\"c'"},
        {"double", "\"a'b&quot;c\""},
        {"no", "a&#39;b&quot;c"},
    };
    for (const auto& c : cases) {
        AttributeValue value;
        value.setQuoteString(c.quote);
        value.setValue("a'b\"c");
        EXPECT_EQ(c.expected, str(value.toString())) << c.quote;
    }
}

TEST(AttributeRendering, NameAloneNothingOrNameAndEquals)
{
    // An attribute made with false renders as its bare name, even after a value has been set.
    Attribute flag(false);
    flag.setName("flag");
    flag.setValue("ignored");
    EXPECT_EQ("flag", str(flag.toString()));

    // An xmlns attribute without a value renders as nothing at all, not as a bare name.
    Attribute xmlns(true);
    xmlns.setName("xmlns");
    EXPECT_EQ("", str(xmlns.toString()));

    // An unquoted value runs up to the closing bracket and takes the slash with it, so n first
    // holds "x/". The parse serves to get an attribute with the no-quote kind; with a null value
    // it still writes the equals sign.
    std::unique_ptr<Element> bare = testing::parse("<e n=x/>");
    Attribute* n = bare->getAttribute("n");
    n->setValue(String::null);
    EXPECT_EQ("n=", str(n->toString()));
}

TEST(AttributeValueQuote, QuoteStringsIgnoreCaseAndFallBackToNoQuote)
{
    // The accepted name is "simple", so "single" counts as unknown and gives "no", just as the
    // empty string does.
    const std::pair<const char*, const char*> cases[] = {
        {"DOUBLE", "double"}, {"Simple", "simple"}, {"single", "no"}, {"", "no"}};
    for (const auto& c : cases) {
        AttributeValue value;
        value.setQuoteString(c.first);
        EXPECT_EQ(c.second, str(value.getQuoteString())) << c.first;
    }
}

// The type of the argument picks the overload and with it the comparison: a String ignores case, a
// plain literal must match exactly. Changing one into the other at a call can change what is
// found.
TEST(ElementLookups, StringAttributeLookupIgnoresCaseTheTextOneDoesNot)
{
    Element e("e");
    Attribute* type = new Attribute(true);
    type->setName("Type");
    e.append(type);
    EXPECT_EQ(type, e.getAttribute(String("type")));
    EXPECT_EQ(nullptr, e.getAttribute("type"));
}

TEST(ElementLookups, TagNameCountsSkipHiddenChildrenAndNeverMatchACapitalKey)
{
    Element e("e");
    e.append(elementNamed("item"));
    e.append(elementNamed("Item"));
    Element* hidden = elementNamed("item");
    hidden->hide(true);
    e.append(hidden);
    e.append(new Text("item"));
    // The elements item and Item both count for the lower-case key, the hidden one and the text
    // with the same value do not. The key itself is not lowered, so "Item" matches neither.
    EXPECT_EQ(2u, e.getNbElementsByTagName("item"));
    EXPECT_EQ(0u, e.getNbElementsByTagName("Item"));
    EXPECT_TRUE(e.hasElementsByTagName(String("item")));
    EXPECT_FALSE(e.hasElementsByTagName("Item"));
}

TEST(ElementLookups, NodeByPath)
{
    // The search takes the first child that matches a step and never goes back: the first a holds
    // no b, so the b under the second a is not reached.
    std::unique_ptr<Element> root = testing::parse("<r><a><x/></a><a><b>second</b></a></r>");
    EXPECT_EQ(nullptr, root->getNodeByPath("a/b")) << "only the first a is followed";

    std::unique_ptr<Element> other = testing::parse("<r><a><b>1</b><b>2</b></a></r>");
    Element* b = other->getNodeByPath("a/b");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ("1", str(b->getFirstChild()->getNodeValue()));

    // A leading, trailing or doubled slash makes an empty step, and so does an empty path. Each of
    // the four paths returns null and logs one line.
    z2test::LogCapture capture;
    for (const char* path : {"a/", "/a", "a//b", ""}) {
        EXPECT_EQ(nullptr, other->getNodeByPath(path)) << path;
    }
    EXPECT_EQ(std::vector<std::string>(4, "empty item in the searched path"),
              capture.texts("Element", "getNodeByPath"));
}

// A matching element comes before its own descendants, but among siblings the later subtree comes
// first. Under x that gives 3, then 1 followed by its child 2.
TEST(ElementLookups, ElementsByNameListTheElementThenLaterSubtreesFirst)
{
    std::unique_ptr<Element> x = testing::parse("<x><a id='1'><a id='2'/></a><b/><a id='3'/></x>");
    std::vector<std::string> ids;
    for (const Element* e : x->getElementsByName("a")) {
        ids.push_back(str(e->getAttribute("id")->getValue()));
    }
    EXPECT_EQ((std::vector<std::string>{"3", "1", "2"}), ids);

    // The element the search starts from is part of the result if its own name matches. The list
    // holds plain pointers into the tree, so x must outlive it.
    std::list<const Element*> fromA1 = testing::childElement(*x, 0).getElementsByName(String("a"));
    ASSERT_EQ(2u, fromA1.size());
    EXPECT_EQ(&testing::childElement(*x, 0), fromA1.front());
}

// Nameless nodes have length zero and come first. Length decides before bytes, which puts zz ahead
// of aaa. Nodes with equal names end up in reverse order of appending: k before t1, and b2 before
// b1.
TEST(ElementEditing, SortOrdersByLengthThenBytesAndReversesEqualNames)
{
    Element e("e");
    e.append(elementNamed("c"));
    e.append(new Text("t1"));
    Element* b1 = elementNamed("b");
    e.append(b1);
    e.append(elementNamed("a"));
    e.append(new Comment("k"));
    Element* b2 = elementNamed("b");
    e.append(b2);
    e.append(elementNamed("zz"));
    e.append(elementNamed("aaa"));
    e.sort();
    EXPECT_EQ((std::vector<std::string>{"k", "t1", "a", "b", "b", "c", "zz", "aaa"}), childNames(e));
    EXPECT_EQ(b2, children(e)[3]);
    EXPECT_EQ(b1, children(e)[4]);
    EXPECT_EQ(8u, e.getChildCount());
    // Sorting relinks the siblings, so the new last child must not keep its old next pointer.
    EXPECT_EQ(nullptr, children(e).back()->getNextSibling());
}

TEST(ElementEditing, RemoveUnlinksOneChildAndGivesItBack)
{
    Element e("e");
    e.append(elementNamed("a"));
    Element* middle = elementNamed("b");
    e.append(middle);
    e.append(elementNamed("c"));
    e.remove(middle);
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), childNames(e));
    EXPECT_EQ(2u, e.getChildCount());
    EXPECT_EQ(children(e)[0], children(e)[1]->getPreviousSibling());
    // After remove the caller owns the node. The names are read again once it is deleted, to show
    // that the list no longer leads through it.
    delete middle;
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), childNames(e));
}

// The second call overwrites the value of the xmlns attribute instead of adding another one.
// Unlike an xmlns read by the parser, a namespace set this way leaves isNamespaceSet false.
TEST(ElementEditing, SetNodeNamespaceAppendsXmlnsOnceAndLeavesTheFlag)
{
    Element e("e");
    Attribute* id = new Attribute(true);
    id->setName("id");
    e.append(id);
    e.setNodeNamespace("  urn:a ");
    e.setNodeNamespace("urn:b");
    EXPECT_EQ((std::vector<std::string>{"id=", "xmlns=urn:b"}), attributes(e));
    EXPECT_EQ("urn:b", str(e.getNodeNamespace()));
    EXPECT_EQ(AttributeValue::DOUBLE_QUOTE, e.getAttribute("xmlns")->getAttributeValue().getQuoteKind());
    EXPECT_FALSE(e.isNamespaceSet());
}

TEST(ElementSerialisedForm, LoadsBackNamesValuesAndChildrenButNotQuoteKinds)
{
    z2test::TempHome home;
    std::unique_ptr<Element> original = testing::parse("<doc a='1' flag><t>x</t><!-- c --></doc>");
    {
        File file;
        ASSERT_TRUE(file.open(home.at("tree"), File::WRITE));
        file.write(static_cast<const ISerialize&>(*original));
    }
    Element loaded;
    File file;
    ASSERT_TRUE(file.open(home.at("tree"), File::READ));
    file.read(static_cast<ISerialize&>(loaded));

    EXPECT_EQ("doc", str(loaded.getNodeName()));
    EXPECT_EQ((std::vector<std::string>{"a=1", "flag="}), attributes(loaded));
    // The value of a is loaded, as the attribute list shows, yet the loaded attribute renders as
    // its bare name.
    EXPECT_EQ("<doc a flag>\n\t<t>x</t>\n\t<!--\n\tc\n\t-->\n</doc>", str(loaded.toXml(String::null)));
}

TEST(ElementSerialisedForm, AStoredTypeWithoutFactoryFailsTheLoad)
{
    z2test::TempHome home;
    {
        File file;
        ASSERT_TRUE(file.open(home.at("tree"), File::WRITE));
        // A stored element by hand: its name, no attributes, one child, then the type of that
        // child. The load fails at the type, before any content of the child is needed.
        file.write(String("e"));
        file.write(0u);
        file.write(1u);
        file.write(static_cast<unsigned int>(Node::CDATA_SECTION));
    }
    z2test::LogCapture capture;
    Element loaded;
    File file;
    ASSERT_TRUE(file.open(home.at("tree"), File::READ));
    EXPECT_THROW(file.read(static_cast<ISerialize&>(loaded)), EXmlElement);
    // The trace names the method write because these methods are named from the node's side:
    // loading writes into the node.
    EXPECT_EQ(std::vector<std::string>{"cannot create node"}, capture.texts("xml.Element", "write"));
}

TEST(NodeKeyedForms, NoNodeOrAttributeHasOne)
{
    z2test::KeyedNode document;
    z2test::KeyedReader reader(document);
    z2test::KeyedWriter writer(document);
    Element element("e");
    Text text("t");
    Attribute attribute;
    // Here too write takes a reader and fills the node, while read takes a writer.
    EXPECT_THROW(element.write(static_cast<IKeyReader&>(reader)), ENotImplemented);
    EXPECT_THROW(text.read(static_cast<IKeyWriter&>(writer)), ENotImplemented);
    EXPECT_THROW(attribute.write(static_cast<IKeyReader&>(reader)), ENotImplemented);
    EXPECT_THROW(attribute.read(static_cast<IKeyWriter&>(writer)), ENotImplemented);
}

// One stack frame per sibling or per level would overflow the small stack, so the test passes by
// reaching its end.
TEST(ElementDestruction, LongSiblingListsAndDeepTreesAreFreedWithoutRecursion)
{
    testing::runOnSmallStack([] {
        std::unique_ptr<Element> wide(new Element("wide"));
        for (int i = 0; i < 1000000; ++i) {
            wide->append(new Text("t"));
        }
        // Built with append, since the parser refuses nesting this deep. Nothing owns deep until
        // wide takes it, and the reset then frees both shapes while still on the small stack.
        Element* deep = new Element("deep");
        Element* inner = deep;
        for (int i = 0; i < 200000; ++i) {
            Element* child = new Element("d");
            inner->append(child);
            inner = child;
        }
        wide->append(deep);
        wide.reset();
    });
    SUCCEED();
}

}  // namespace
}  // namespace xml
}  // namespace z2iveroded
