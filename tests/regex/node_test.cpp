/*
 * Exercises the matcher's node graph at two levels. The fixture links nodes by hand between a
 * StartNode and an EndNode, registers them with a compiled pattern, runs the graph over a subject
 * and checks the returned end and the group spans left in the matcher. The table near the end goes
 * through Pattern::compile instead, so its rows check the graph the parser builds. Between them
 * stand checks of byte sets, of graph traversal and of ASCII case folding.
 */
#include "libs/regex/node.h"

#include "libs/regex/quantifier.h"
#include "tests/regex/regex_cases.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace z2iveroded {
namespace regex {
namespace {

using testing::Mode;
using testing::MatchCase;
using testing::noMatch;

// Nodes linked by hand, owned by a pattern whose groups size the matcher's
// tables: "(a)(b)(?:c)" gives groups 0 to 2 and the non-capturing group -1.
class HandBuiltGraph : public ::testing::Test {
protected:
    HandBuiltGraph() : m_owner("(a)(b)(?:c)") {}

    // The pattern owns the node from here on, so a test never deletes one, and pointers to it stay
    // usable until the fixture goes.
    template <class T, class... Args>
    T* node(Args&&... args)
    {
        T* built = new T(std::forward<Args>(args)...);
        m_owner.pattern->registerNode(built);
        return built;
    }

    // Links the nodes in order and returns the first.
    Node* chain(std::initializer_list<Node*> nodes)
    {
        Node* previous = nullptr;
        for (Node* n : nodes) {
            if (previous != nullptr) {
                previous->setNext(n);
            }
            previous = n;
        }
        // Reads the first element, so the list must hold at least one node. The last node's own
        // link is left as it was.
        return *nodes.begin();
    }

    // A whole graph: StartNode, the nodes, EndNode.
    Node* graph(std::initializer_list<Node*> nodes)
    {
        Node* body = chain(nodes);
        Node* last = body;
        // Ends only if the next links form no cycle. A loop body may lead back to its loop node,
        // because the walk follows the loop node's next link and not its body.
        while (last->getNext() != nullptr) {
            last = last->getNext();
        }
        last->setNext(node<EndNode>());
        Node* start = node<StartNode>();
        start->setNext(body);
        return start;
    }

    // Runs the graph in search mode from position 0; the end or -1.
    int search(const Node* graph, const char* subject)
    {
        m_text = subject;
        Matcher& m = matcher();
        // Spans stay in the matcher between runs. Without the reset, a failed run could show the
        // positions of the run before it.
        m.clearGroups();
        return graph->match(m_text, &m, 0);
    }

    // Created on first use and kept for the whole test, so groupStart() after search() reads the
    // tables of that same run. Its own subject is of no account, since search() hands the text to
    // match() directly.
    Matcher& matcher()
    {
        if (!m_owner.matcher) {
            m_owner.over(String::null);
        }
        return *m_owner.matcher;
    }

    testing::Compiled m_owner;
    String m_text;
};

TEST_F(HandBuiltGraph, LiteralBytesAndQuotes)
{
    Node* g = graph({node<SubStartNode>(), node<CharNode>('a'), node<QuoteNode>(String("bc"))});
    // The match starts at 1: 'a' takes byte 1 and the quote bytes 2 and 3, which gives the end 4.
    // "xabd" fails inside the quote and leaves group 0 unset.
    EXPECT_EQ(4, search(g, "xabc"));
    EXPECT_EQ(1, matcher().groupStart(0));
    EXPECT_EQ(-1, search(g, "xabd"));
    EXPECT_EQ(-1, matcher().groupStart(0));
}

TEST_F(HandBuiltGraph, CaseInsensitiveQuoteFindsItsTextAnywhere)
{
    Node* g = graph({node<SubStartNode>(), node<CIQuoteNode>(String("AB"))});
    EXPECT_EQ(3, search(g, "xab"));
    EXPECT_EQ(1, matcher().groupStart(0));
}

// The second argument inverts the set. Each subject puts a rejected byte first, so the end 2 shows
// that the search moved on by one position.
TEST_F(HandBuiltGraph, ClassesAndInvertedClasses)
{
    Node* digits = graph({node<ClassNode>(String("0123456789"), false)});
    EXPECT_EQ(2, search(digits, "a7"));
    Node* notDigits = graph({node<ClassNode>(String("0123456789"), true)});
    EXPECT_EQ(2, search(notDigits, "7a"));
    Node* folded = graph({node<CIClassNode>(String("ABC"), false)});
    EXPECT_EQ(2, search(folded, "xb"));
}

// The bytes a one-byte node accepts, as a 256-character map for readable
// failures.
std::string acceptedBytes(const Node& n)
{
    ByteSet bytes;
    // The node must be one that matches a single byte. A failure here is only recorded, and the
    // map is still built and compared.
    EXPECT_TRUE(n.describeByte(bytes));
    std::string map(256, '.');
    // An unsigned char counter would wrap from 255 to 0 and never reach 256.
    for (unsigned int b = 0; b < 256; ++b) {
        if (bytes.contains(static_cast<unsigned char>(b))) {
            map[b] = 'x';
        }
    }
    return map;
}

// Two ways to one set: an empty class filled by add(), first with a ByteSet and then byte by byte,
// against a class built from the joined text. For "folded" that is "A" then "bZ" against "AbZ".
// Comparing whole maps covers all 256 bytes, not just those a subject happens to hold.
TEST_F(HandBuiltGraph, ClassBuiltEmptyThenFilledMatchesTheClassBuiltWhole)
{
    struct Case {
        const char* name;
        bool caseInsensitive;
        bool inverted;
        const char* first;
        const char* rest;
    };
    const Case cases[] = {
        {"plain", false, false, "a", "bc"},
        {"inverted", false, true, "\n", "\r"},
        {"folded", true, false, "A", "bZ"},
        {"folded inverted", true, true, "a", "Q"},
        {"empty", false, false, "", ""},
        {"empty inverted", false, true, "", ""},
    };
    for (const Case& c : cases) {
        const String whole = String(c.first) + c.rest;
        ClassNode* filled = c.caseInsensitive ? node<CIClassNode>(c.inverted) : node<ClassNode>(c.inverted);
        filled->add(ByteSet(String(c.first)));
        for (const char* p = c.rest; *p != '\0'; ++p) {
            filled->add(static_cast<unsigned char>(*p));
        }
        ClassNode* built =
            c.caseInsensitive ? node<CIClassNode>(whole, c.inverted) : node<ClassNode>(whole, c.inverted);
        EXPECT_EQ(acceptedBytes(*built), acceptedBytes(*filled)) << c.name;
    }

    // With no bytes listed, the inverted class accepts all 256 and the plain one accepts none, so
    // the latter fails at each position of "abc".
    ClassNode* anyByte = node<ClassNode>(true);
    EXPECT_EQ(std::string(256, 'x'), acceptedBytes(*anyByte));
    ClassNode* none = node<ClassNode>(false);
    EXPECT_EQ(-1, search(graph({none}), "abc"));
    CIClassNode* notA = node<CIClassNode>(true);
    // Folding has to apply to bytes added later too: adding 'a' to the inverted class must also
    // shut out 'A'.
    notA->add('a');
    Node* g = graph({notA});
    EXPECT_EQ(-1, search(g, "A"));
    EXPECT_EQ(1, search(g, "b"));
}

TEST_F(HandBuiltGraph, GroupsRecordTheirSpan)
{
    Node* g = graph({node<GroupHeadNode>(1), node<CharNode>('a'), node<GroupTailNode>(1), node<CharNode>('b')});
    EXPECT_EQ(3, search(g, "xab"));
    EXPECT_EQ(1, matcher().groupStart(1));
    EXPECT_EQ(2, matcher().groupEnd(1));
    // In "xac" the group closes around the a before 'b' fails on c, yet its span must read as
    // unset afterwards.
    EXPECT_EQ(-1, search(g, "xac"));
    EXPECT_EQ(-1, matcher().groupStart(1));
    EXPECT_EQ(-1, matcher().groupEnd(1));
}

TEST_F(HandBuiltGraph, AlternationTriesTheRestFromTheFirstEndOnly)
{
    // (a|ab)c: the first alternative matches a, c fails after it, and the
    // second alternative is tried from the same start.
    Node* one = chain({node<SubStartNode>(), node<CharNode>('a'), node<AcceptNode>()});
    Node* two = chain({node<SubStartNode>(), node<QuoteNode>(String("ab")), node<AcceptNode>()});
    // Each branch stops at its own AcceptNode, so 'c' follows the OrNode once instead of being
    // linked to both branches. In "abc" the first branch ends at 1, where c meets b; the second
    // ends at 2, and c takes the end to 3.
    Node* g = graph({node<OrNode>(one, two), node<CharNode>('c')});
    EXPECT_EQ(3, search(g, "abc"));
    EXPECT_EQ(2, search(g, "ac"));
}

// In "acab" the a at 0 is followed by c and the a at 2 by b. The positive form therefore returns
// 3, the end of the second a and not of the b it looked at; the negative form returns 1.
TEST_F(HandBuiltGraph, LookAheadKeepsThePosition)
{
    Node* body = chain({node<SubStartNode>(), node<CharNode>('b'), node<AcceptNode>()});
    Node* positive = graph({node<CharNode>('a'), node<LookAheadNode>(body, true)});
    EXPECT_EQ(3, search(positive, "acab"));
    Node* body2 = chain({node<SubStartNode>(), node<CharNode>('b'), node<AcceptNode>()});
    Node* negative = graph({node<CharNode>('a'), node<LookAheadNode>(body2, false)});
    EXPECT_EQ(1, search(negative, "acab"));
}

// In "xbcabc" the c at 2 has "xb" before it and the c at 5 has "ab", hence the end 6. In "cabc"
// the c at 0 has nothing before it, which satisfies the negative form at once.
TEST_F(HandBuiltGraph, LookBehindComparesTheBytesBefore)
{
    Node* positive = graph({node<LookBehindNode>(String("ab"), true), node<CharNode>('c')});
    EXPECT_EQ(6, search(positive, "xbcabc"));
    Node* negative = graph({node<LookBehindNode>(String("ab"), false), node<CharNode>('c')});
    EXPECT_EQ(1, search(negative, "cabc"));
}

// From 0 the group holds a and the reference meets b, so that attempt fails. From 1 the group
// holds b and the reference takes the b at 2.
TEST_F(HandBuiltGraph, BackReferenceComparesTheCapturedBytes)
{
    Node* g = graph({node<GroupHeadNode>(1), node<ClassNode>(String("ab"), false), node<GroupTailNode>(1),
                     node<ReferenceNode>(1)});
    EXPECT_EQ(3, search(g, "abb"));
    EXPECT_EQ(1, matcher().groupStart(1));
}

TEST_F(HandBuiltGraph, ReferenceToAMissingGroupMatchesEmpty)
{
    // Group 9 does not exist in the owner: the tables are never read for it.
    Node* g = graph({node<CharNode>('a'), node<ReferenceNode>(9), node<CharNode>('b')});
    EXPECT_EQ(2, search(g, "ab"));
    // The owner's only negative slot is -1, so -5 is out of range on the other side. The reference
    // takes no bytes.
    Node* negative = graph({node<ReferenceNode>(-5), node<CharNode>('b')});
    EXPECT_EQ(1, search(negative, "b"));
}

TEST_F(HandBuiltGraph, NonCapturingGroupsUseTheNegativeSlots)
{
    Node* g = graph({node<GroupHeadNode>(-1), node<CharNode>('c'), node<GroupTailNode>(-1)});
    EXPECT_EQ(2, search(g, "xc"));
    EXPECT_EQ(1, matcher().groupStart(-1));
    EXPECT_EQ(2, matcher().groupEnd(-1));
}

TEST_F(HandBuiltGraph, FindAllNodesCollectsEveryNodeOnceAcrossALoop)
{
    // (a)* followed by b: the loop's body leads back to the loop node.
    GroupLoopNode* loop = nullptr;
    Node* head = node<GroupHeadNode>(1);
    Node* tail = node<GroupTailNode>(1);
    chain({head, node<CharNode>('a'), tail});
    // The loop needs the body's head in its constructor, while the tail must lead to the loop. So
    // the body is chained first and its tail is closed onto the loop afterwards.
    loop = node<GroupLoopNode>(head, 0, Pattern::MAX_QMATCH, 1, GroupLoopNode::greedy);
    tail->setNext(loop);
    Node* prologue = node<GroupLoopPrologueNode>(1);
    prologue->setNext(loop);
    Node* g = graph({prologue, loop, node<CharNode>('b')});
    std::map<Node*, bool> nodes;
    // The tail leads back to the loop, so the walk ends only because nodes already in the map are
    // not followed again.
    g->findAllNodes(nodes);
    // start, prologue, loop, head, a, tail, b, end
    EXPECT_EQ(8u, nodes.size());
    // The two iterations take bytes 0 and 1 and b ends at 3. Group 1 keeps the last iteration, 1
    // to 2.
    EXPECT_EQ(3, search(g, "aab"));
    EXPECT_EQ(1, matcher().groupStart(1));
    EXPECT_EQ(2, matcher().groupEnd(1));
}

// A 1 MiB stack shared by 300000 nodes leaves about 3.5 bytes for each, so the walk cannot use one
// nested call per node.
TEST_F(HandBuiltGraph, FindAllNodesWalksALongChainOnAToolkitThreadsStack)
{
    const unsigned int length = 300000;
    Node* first = node<CharNode>('a');
    Node* last = first;
    for (unsigned int i = 1; i < length; ++i) {
        Node* next = node<CharNode>('a');
        last->setNext(next);
        last = next;
    }
    std::map<Node*, bool> nodes;
    testing::runOnSmallStack([&] { first->findAllNodes(nodes); });
    EXPECT_EQ(length, nodes.size());
}

// '@' and '[' stand just outside 'A' to 'Z' and must come back unchanged, as must bytes above
// 0x7F. str_icmp gives exactly -1, 0 or 1, and a text that is a prefix of the other sorts first.
TEST(RegexCaseFolding, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ('a', tolower('A'));
    EXPECT_EQ('z', tolower('Z'));
    EXPECT_EQ('@', tolower('@'));
    EXPECT_EQ('[', tolower('['));
    EXPECT_EQ('\xC9', tolower('\xC9'));
    EXPECT_EQ(0, str_icmp("AbC", "aBc"));
    EXPECT_EQ(-1, str_icmp("ab", "abc"));
    EXPECT_EQ(1, str_icmp("b", "A"));
    // Bytes above 0x7F are negative as a signed char.
    EXPECT_EQ(-1, str_icmp("\x80", "a"));
}

class NodeSemantics : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NodeSemantics, ReportsSpanAndGroups)
{
    testing::expectCase(GetParam());
}

// Some rows fix behaviour that differs from common engines. Over "abcd", a ends at 1 and ab at 2,
// d fails after both, and abc is not tried with d although it would fit. Digits are not word
// bytes, so \b holds between a and 1 but not between 1 and 2. \Z holds at 3, 4 and 5 of "abc\r\n",
// that is before the line end, inside it and after it. A reference to an unset, open or missing
// group matches empty.
const MatchCase nodeCases[] = {
    {"empty match at the very end is found", "$", 0, "ab", Mode::search, {2, 2}, {}},
    {"an alternative is never asked for another end", "(a|ab|abc)d", 0, "abcd", Mode::search, noMatch, {}},
    {"second alternative then d", "(a|ab|abc)d", 0, "abd", Mode::search, {0, 3}, {{0, 2}}},
    {"boundary at the end after a non-letter", "a.\\b", 0, "a.", Mode::whole, {0, 2}, {}},
    {"digits are not word bytes", "a\\b1", 0, "a1", Mode::whole, {0, 2}, {}},
    {"no boundary between two digits", "1\\b2", 0, "12", Mode::search, noMatch, {}},
    {"no boundary between a digit and a letter is a boundary", "1\\ba", 0, "1a", Mode::whole, {0, 2}, {}},
    {"Z before CR LF", "abc\\Z", 0, "abc\r\n", Mode::search, {0, 3}, {}},
    {"Z between CR and LF", "abc\\r\\Z", 0, "abc\r\n", Mode::search, {0, 4}, {}},
    {"Z at the end", "abc\\r\\n\\Z", 0, "abc\r\n", Mode::search, {0, 5}, {}},
    {"Z before LF", "abc\\Z", 0, "abc\n", Mode::search, {0, 3}, {}},
    {"z only at the end", "abc\\z", 0, "abc\n", Mode::search, noMatch, {}},
    {"reference to a group that took no part", "(a)?b\\1", 0, "b", Mode::whole, {0, 1}, {{-1, -1}}},
    {"reference to a group beyond the count", "(a)\\9", 0, "a", Mode::whole, {0, 1}, {{0, 1}}},
    {"reference to a group still open", "(a\\1)", 0, "a", Mode::whole, {0, 1}, {{0, 1}}},
    {"start of line after a carriage return", "^b", Pattern::MULTILINE_MATCHING, "a\rb", Mode::search, {2, 3}, {}},
};

INSTANTIATE_TEST_SUITE_P(Graph, NodeSemantics, ::testing::ValuesIn(nodeCases));

}  // namespace
}  // namespace regex
}  // namespace z2iveroded
