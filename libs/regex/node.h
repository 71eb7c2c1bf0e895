// The match nodes of a compiled regular expression. A node tests its own
// condition at a byte position and hands the position after what it consumed
// to the node that follows; the value coming back is the end of the whole
// match or -1. Nodes hold no match state: group positions and loop counters
// live in the Matcher, which a node updates on the way in and restores when
// its path fails, so one graph serves any number of matchers at once.
// Nodes never own each other: the Pattern that registered them deletes them.
#pragma once

#include "libs/base/string.h"
#include "libs/regex/matcher.h"

#include <cstdint>
#include <map>

namespace z2iveroded {
namespace regex {

// ASCII-only case folding: 'A' to 'Z' become 'a' to 'z', every other byte is
// unchanged, whatever the locale.
char tolower(char c);
// Compares two NUL-terminated texts after tolower: 0 when equal, else 1 or -1
// by the first differing folded byte taken as a signed char.
int str_icmp(const char* a, const char* b);

// A set of byte values, the members of a character class.
class ByteSet {
public:
    constexpr ByteSet() : m_bits{0, 0, 0, 0} {}
    // The bytes of the text, in any order, repeats allowed.
    explicit ByteSet(const String& members);
    // The bytes from low up to high, stepping modulo 256: a range whose low
    // end is above its high end wraps through 255 and 0.
    static ByteSet range(unsigned char low, unsigned char high);

    void add(unsigned char byte) { m_bits[byte >> 6] |= std::uint64_t(1) << (byte & 63); }
    bool contains(unsigned char byte) const { return (m_bits[byte >> 6] >> (byte & 63)) & 1; }
    unsigned int count() const;
    // The smallest member; only meaningful when the set is not empty.
    unsigned char first() const;

    ByteSet& operator|=(const ByteSet& other);
    ByteSet& operator&=(const ByteSet& other);
    ByteSet operator~() const;
    // Adds the other case of every ASCII letter in the set.
    ByteSet caseClosed() const;

private:
    std::uint64_t m_bits[4];
};

class Node {
public:
    Node() : m_next(nullptr) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Releases only the node's own members, never another node.
    virtual ~Node();

    // Adds this node and every node reachable from it to the map, each once.
    // The chain of successors is walked in a loop, not a call per node: a
    // long pattern is a long chain.
    void findAllNodes(std::map<Node*, bool>& nodes);
    // The end of a match of this node and everything after it, from the
    // position, or -1. Restores the matcher's state on -1.
    virtual int match(const String& text, Matcher* matcher, int position) const = 0;
    virtual bool isStartOfInputNode() const { return false; }
    virtual bool isGroupHeadNode() const { return false; }
    // When this node consumes exactly one byte out of a fixed set and changes
    // nothing in the matcher, stores that set and returns true. Repetitions
    // of such a node run as a loop instead of one recursion per byte.
    virtual bool describeByte(ByteSet& bytes) const;
    // When every match through this node starts with a byte of a set known
    // in advance, stores that set and returns true. Lets a search skip start
    // positions where nothing can match.
    virtual bool firstBytes(ByteSet& bytes) const;

    Node* getNext() const { return m_next; }
    void setNext(Node* next) { m_next = next; }

protected:
    // Adds the nodes that this node leads to other than through its
    // successor (alternatives, a look-ahead, a repeated atom or body).
    virtual void findInnerNodes(std::map<Node*, bool>& nodes);
    // Runs a node unless the matcher's stack or step budget is spent.
    static int run(const Node* node, const String& text, Matcher* matcher, int position)
    {
        return matcher->enter() ? node->match(text, matcher, position) : -1;
    }
    // Continues with what follows this node.
    int proceed(const String& text, Matcher* matcher, int position) const
    {
        return run(m_next, text, matcher, position);
    }

    Node* m_next;
};

// The front of every graph: records the start of group 0 and, in search
// mode, tries start positions from left to right.
class StartNode : public Node {
public:
    StartNode() : m_skip(false) {}
    int match(const String& text, Matcher* matcher, int position) const override;
    // Lets the search skip start positions whose byte is not in the set.
    void setFirstBytes(const ByteSet& bytes)
    {
        m_skip = true;
        m_firstBytes = bytes;
    }

private:
    bool m_skip;
    ByteSet m_firstBytes;
};

// The end of every main graph: records the end of group 0.
class EndNode : public Node {
public:
    int match(const String& text, Matcher* matcher, int position) const override;
};

// The head of a body or of one of its alternatives.
class SubStartNode : public Node {
public:
    int match(const String& text, Matcher* matcher, int position) const override;
    bool firstBytes(ByteSet& bytes) const override;
};

// Ends a sub-graph: without a successor it reports its position to the node
// that ran the sub-graph.
class AcceptNode : public Node {
public:
    int match(const String& text, Matcher* matcher, int position) const override;
};

class CharNode : public Node {
public:
    explicit CharNode(char c) : m_ch(c) {}
    int match(const String& text, Matcher* matcher, int position) const override;
    bool describeByte(ByteSet& bytes) const override;
    bool firstBytes(ByteSet& bytes) const override;

protected:
    char m_ch;
};

// Compares ASCII letters without regard to case.
class CICharNode : public CharNode {
public:
    explicit CICharNode(char c) : CharNode(tolower(c)) {}
    int match(const String& text, Matcher* matcher, int position) const override;
    bool describeByte(ByteSet& bytes) const override;
};

// A literal run of bytes.
class QuoteNode : public Node {
public:
    explicit QuoteNode(const String& text) : m_text(text) {}
    int match(const String& text, Matcher* matcher, int position) const override;
    bool firstBytes(ByteSet& bytes) const override;

protected:
    String m_text;
};

// A literal run compared after ASCII case folding, up to the first NUL byte
// of either side.
class CIQuoteNode : public QuoteNode {
public:
    explicit CIQuoteNode(const String& text) : QuoteNode(text) {}
    int match(const String& text, Matcher* matcher, int position) const override;
    bool firstBytes(ByteSet& bytes) const override;
};

// One byte out of a set, or, inverted, out of its complement.
class ClassNode : public Node {
public:
    // An empty set; members come through add().
    explicit ClassNode(bool inverted);
    ClassNode(const String& members, bool inverted) : ClassNode(ByteSet(members), inverted) {}
    ClassNode(const ByteSet& members, bool inverted);
    int match(const String& text, Matcher* matcher, int position) const override;
    bool describeByte(ByteSet& bytes) const override;
    bool firstBytes(ByteSet& bytes) const override;

    // Adds members as if they had been given to the constructor. Only while
    // the graph is being built: no matcher may be running over it.
    virtual void add(const ByteSet& members);
    void add(unsigned char member);

protected:
    bool m_inverted;
    ByteSet m_chars;
    // The bytes that the node consumes, worked out once.
    ByteSet m_accepted;
};

// A class whose members are folded to lower case and whose text byte is
// folded before the lookup.
class CIClassNode : public ClassNode {
public:
    explicit CIClassNode(bool inverted) : ClassNode(inverted) {}
    CIClassNode(const String& members, bool inverted) : CIClassNode(ByteSet(members), inverted) {}
    CIClassNode(const ByteSet& members, bool inverted);

    // Members are folded on the way in, as the constructor folds them.
    void add(const ByteSet& members) override;
    using ClassNode::add;
};

// Alternation: the rest of the graph is tried only from the first end that
// the first matching alternative reports.
class OrNode : public Node {
public:
    OrNode(Node* one, Node* two) : m_one(one), m_two(two) {}
    int match(const String& text, Matcher* matcher, int position) const override;

protected:
    void findInnerNodes(std::map<Node*, bool>& nodes) override;

private:
    Node* m_one;
    Node* m_two;
};

class LookAheadNode : public Node {
public:
    LookAheadNode(Node* inner, bool positive) : m_positive(positive), m_inner(inner) {}
    int match(const String& text, Matcher* matcher, int position) const override;

protected:
    void findInnerNodes(std::map<Node*, bool>& nodes) override;

private:
    bool m_positive;
    Node* m_inner;
};

// Look-behind of a literal text.
class LookBehindNode : public Node {
public:
    LookBehindNode(const String& text, bool positive) : m_positive(positive), m_text(text) {}
    int match(const String& text, Matcher* matcher, int position) const override;

private:
    bool m_positive;
    String m_text;
};

class StartOfInputNode : public Node {
public:
    int match(const String& text, Matcher* matcher, int position) const override;
    bool isStartOfInputNode() const override { return true; }
};

// The end of the text; with a terminator allowed also before a final CR, LF
// or CR LF.
class EndOfInputNode : public Node {
public:
    explicit EndOfInputNode(bool allowTerminator) : m_allowTerminator(allowTerminator) {}
    int match(const String& text, Matcher* matcher, int position) const override;

private:
    bool m_allowTerminator;
};

class StartOfLineNode : public Node {
public:
    int match(const String& text, Matcher* matcher, int position) const override;
};

class EndOfLineNode : public Node {
public:
    int match(const String& text, Matcher* matcher, int position) const override;
};

// Word boundaries, where only ASCII letters are word bytes. Both forms hold
// at the end of the text; elsewhere the negative form holds where the
// positive one does not.
class WordBoundaryNode : public Node {
public:
    explicit WordBoundaryNode(bool positive) : m_positive(positive) {}
    int match(const String& text, Matcher* matcher, int position) const override;

private:
    bool m_positive;
};

// Holds where the current search began.
class EndOfMatchNode : public Node {
public:
    int match(const String& text, Matcher* matcher, int position) const override;
};

// A back reference. A group that has not taken part, is empty, or does not
// exist in the pattern matches the empty string.
class ReferenceNode : public Node {
public:
    explicit ReferenceNode(int groupIndex) : m_groupIndex(groupIndex) {}
    int match(const String& text, Matcher* matcher, int position) const override;

private:
    int m_groupIndex;
};

class GroupHeadNode : public Node {
public:
    explicit GroupHeadNode(int groupIndex) : m_groupIndex(groupIndex) {}
    int match(const String& text, Matcher* matcher, int position) const override;
    bool firstBytes(ByteSet& bytes) const override;
    bool isGroupHeadNode() const override { return true; }
    int getGroupIndex() const { return m_groupIndex; }

private:
    int m_groupIndex;
};

class GroupTailNode : public Node {
public:
    explicit GroupTailNode(int groupIndex) : m_groupIndex(groupIndex) {}
    int match(const String& text, Matcher* matcher, int position) const override;

private:
    int m_groupIndex;
};

}  // namespace regex
}  // namespace z2iveroded
