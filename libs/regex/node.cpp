/*
 * Matches a text by walking a graph of nodes, each of which tests the text at a position and hands
 * the rest of the work on through proceed. A result is the end position of the match, or -1, on
 * which the calling node tries its next choice or undoes what it wrote. Group positions live in
 * the Matcher, not in the nodes, whose match methods are const. Byte sets serve the character
 * classes and tell StartNode which start positions it can skip.
 */
#include "libs/regex/node.h"

#include <cstring>

namespace z2iveroded {
namespace regex {

namespace {

constexpr char lineFeed = '\n';
constexpr char carriageReturn = '\r';

// CR and LF each count alone, so the line nodes also see a line border between the two bytes of a
// CR LF pair.
bool isLineEnd(char c)
{
    return c == lineFeed || c == carriageReturn;
}

// ASCII letters only: digits, '_' and bytes from 0x80 on are non-letters, so WordBoundaryNode sees
// a boundary inside "a1".
bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Positions are signed because -1 means failure; the cast keeps comparisons with them signed too.
int size(const String& text)
{
    return static_cast<int>(text.length());
}

// The str_icmp comparison over at most n bytes of each side.
int compareNoCase(const char* a, const char* b, unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i) {
        char ca = tolower(a[i]);
        char cb = tolower(b[i]);
        if (ca != cb) {
            return ca > cb ? 1 : -1;
        }
        // Both bytes are equal here, so a NUL ends both strings; str_icmp, whose bound is the
        // largest unsigned value, relies on this to stop.
        if (ca == '\0') {
            return 0;
        }
    }
    return 0;
}

}  // namespace

// Folds ASCII letters only, whatever the locale. CIClassNode and caseClosed depend on the same
// 0x20 distance between the cases.
char tolower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

int str_icmp(const char* a, const char* b)
{
    return compareNoCase(a, b, ~0u);
}

ByteSet::ByteSet(const String& members) : ByteSet()
{
    for (unsigned int i = 0; i < members.length(); ++i) {
        add(static_cast<unsigned char>(members[i]));
    }
}

ByteSet ByteSet::range(unsigned char low, unsigned char high)
{
    ByteSet set;
    // The end test sits inside the loop because b is a byte: with high at 255, a condition b <=
    // high would always hold. low must not exceed high, or the range wraps: 250 to 3 would add 250
    // to 255 and 0 to 3.
    for (unsigned char b = low;; ++b) {
        set.add(b);
        if (b == high) {
            return set;
        }
    }
}

unsigned int ByteSet::count() const
{
    unsigned int n = 0;
    for (std::uint64_t word : m_bits) {
        n += static_cast<unsigned int>(__builtin_popcountll(word));
    }
    return n;
}

// Returns the lowest member: 'a' (97) is bit 33 of word 1, so 64 + 33. An empty set gives 0, as
// does a set that holds byte 0; count() tells them apart.
unsigned char ByteSet::first() const
{
    for (unsigned int i = 0; i < 4; ++i) {
        if (m_bits[i] != 0) {
            return static_cast<unsigned char>(i * 64 + __builtin_ctzll(m_bits[i]));
        }
    }
    return 0;
}

ByteSet& ByteSet::operator|=(const ByteSet& other)
{
    for (unsigned int i = 0; i < 4; ++i) {
        m_bits[i] |= other.m_bits[i];
    }
    return *this;
}

ByteSet& ByteSet::operator&=(const ByteSet& other)
{
    for (unsigned int i = 0; i < 4; ++i) {
        m_bits[i] &= other.m_bits[i];
    }
    return *this;
}

ByteSet ByteSet::operator~() const
{
    ByteSet set;
    for (unsigned int i = 0; i < 4; ++i) {
        set.m_bits[i] = ~m_bits[i];
    }
    return set;
}

// Adds the other case of each ASCII letter in the set: {'K', '1'} becomes {'K', 'k', '1'}.
ByteSet ByteSet::caseClosed() const
{
    ByteSet set = *this;
    for (unsigned char c = 'a'; c <= 'z'; ++c) {
        unsigned char upper = static_cast<unsigned char>(c - 0x20);
        if (contains(c) || contains(upper)) {
            set.add(c);
            set.add(upper);
        }
    }
    return set;
}

Node::~Node() = default;

void Node::findAllNodes(std::map<Node*, bool>& nodes)
{
    // The map doubles as the visited mark: emplace fails for a node already seen, which ends the
    // walk on loops and on tails shared by several branches. The chain is followed by iteration;
    // only inner graphs recurse.
    for (Node* node = this; node != nullptr && nodes.emplace(node, true).second; node = node->m_next) {
        node->findInnerNodes(nodes);
    }
}

void Node::findInnerNodes(std::map<Node*, bool>&) {}

// True means that the node tests exactly one byte and that the set now holds the bytes it accepts.
// This default claims nothing.
bool Node::describeByte(ByteSet&) const
{
    return false;
}

// True means that a match from this node must begin with a byte of the set. False means that this
// is not known, or that the node can match without taking a byte.
bool Node::firstBytes(ByteSet&) const
{
    return false;
}

int StartNode::match(const String& text, Matcher* matcher, int position) const
{
    matcher->groupStart(0) = position;
    if ((matcher->getFlags() & Matcher::MATCH_ENTIRE_STRING) != 0) {
        // A whole-text match has a single start, so there is no retry loop in this mode.
        if (position != 0) {
            matcher->groupStart(0) = -1;
            return -1;
        }
        return proceed(text, matcher, 0);
    }
    const int n = size(text);
    const char* bytes = text.array();
    int r = proceed(text, matcher, position);
    while (r == -1 && position < n && !matcher->aborted()) {
        // Clearing also resets the start of group 0 and the search start, so the group's start is
        // written again below. The search start becomes 0 while position is at least 1, which
        // keeps EndOfMatchNode from matching at a later start.
        matcher->clearGroups();
        ++position;
        // A position whose byte cannot start a match would fail at once.
        while (m_skip && position < n && !m_firstBytes.contains(static_cast<unsigned char>(bytes[position]))) {
            ++position;
        }
        // With first bytes {'c'} on "a cat", position 0 fails, 1 is skipped and the next try is at
        // 2. Position n, past the last byte, is tried too, since a pattern may match empty there.
        matcher->groupStart(0) = position;
        r = proceed(text, matcher, position);
    }
    if (r < 0) {
        matcher->groupStart(0) = -1;
    }
    return r;
}

int EndNode::match(const String& text, Matcher* matcher, int position) const
{
    matcher->groupEnd(0) = position;
    // Failing here, not in the caller, lets earlier nodes try again: for branches "a" and "ab" on
    // "ab", the first ends at 1 and is refused, then OrNode takes the second, which ends at 2.
    if ((matcher->getFlags() & Matcher::MATCH_ENTIRE_STRING) != 0 && position != size(text)) {
        matcher->groupEnd(0) = -1;
        return -1;
    }
    return position;
}

int SubStartNode::match(const String& text, Matcher* matcher, int position) const
{
    return proceed(text, matcher, position);
}

bool SubStartNode::firstBytes(ByteSet& bytes) const
{
    return m_next != nullptr && m_next->firstBytes(bytes);
}

int AcceptNode::match(const String& text, Matcher* matcher, int position) const
{
    // Without a next node this ends an inner graph: the position goes back to the node that ran
    // it, such as OrNode, which continues from there itself.
    return m_next != nullptr ? proceed(text, matcher, position) : position;
}

int CharNode::match(const String& text, Matcher* matcher, int position) const
{
    if (position >= size(text) || text.array()[position] != m_ch) {
        return -1;
    }
    return proceed(text, matcher, position + 1);
}

bool CharNode::describeByte(ByteSet& bytes) const
{
    bytes = ByteSet();
    bytes.add(static_cast<unsigned char>(m_ch));
    return true;
}

bool CharNode::firstBytes(ByteSet& bytes) const
{
    // Calling describeByte lets CICharNode, which overrides it, report both cases here without its
    // own firstBytes.
    return describeByte(bytes);
}

int CICharNode::match(const String& text, Matcher* matcher, int position) const
{
    // Only the text's byte is folded, so m_ch has to be lower case already.
    if (position >= size(text) || tolower(text.array()[position]) != m_ch) {
        return -1;
    }
    return proceed(text, matcher, position + 1);
}

bool CICharNode::describeByte(ByteSet& bytes) const
{
    CharNode::describeByte(bytes);
    bytes = bytes.caseClosed();
    return true;
}

int QuoteNode::match(const String& text, Matcher* matcher, int position) const
{
    unsigned int n = m_text.length();
    // The length test comes first, so the comparison does not read past the text's end.
    if (static_cast<unsigned int>(position) + n > text.length() ||
        !equals(text.array() + position, m_text.array(), n)) {
        return -1;
    }
    return proceed(text, matcher, position + static_cast<int>(n));
}

bool QuoteNode::firstBytes(ByteSet& bytes) const
{
    // An empty quote takes no byte, so the first byte of a match is up to the nodes after it.
    if (m_text.empty()) {
        return false;
    }
    bytes = ByteSet();
    bytes.add(static_cast<unsigned char>(m_text[0]));
    return true;
}

int CIQuoteNode::match(const String& text, Matcher* matcher, int position) const
{
    unsigned int n = m_text.length();
    if (static_cast<unsigned int>(position) + n > text.length() ||
        compareNoCase(text.array() + position, m_text.array(), n) != 0) {
        return -1;
    }
    return proceed(text, matcher, position + static_cast<int>(n));
}

bool CIQuoteNode::firstBytes(ByteSet& bytes) const
{
    if (!QuoteNode::firstBytes(bytes)) {
        return false;
    }
    bytes = bytes.caseClosed();
    return true;
}

// m_chars holds the members as added and m_accepted the bytes that match, inversion included, so
// that match needs one lookup. Whatever changes m_chars must rebuild m_accepted; an inverted class
// without members accepts every byte.
ClassNode::ClassNode(bool inverted) : m_inverted(inverted), m_chars(), m_accepted(inverted ? ~ByteSet() : ByteSet())
{
}

ClassNode::ClassNode(const ByteSet& members, bool inverted) : ClassNode(inverted)
{
    ClassNode::add(members);
}

void ClassNode::add(const ByteSet& members)
{
    m_chars |= members;
    // Rebuilt from all members so far: adding to an inverted class takes bytes away from the
    // accepted set.
    m_accepted = m_inverted ? ~m_chars : m_chars;
}

void ClassNode::add(unsigned char member)
{
    ByteSet single;
    single.add(member);
    add(single);
}

int ClassNode::match(const String& text, Matcher* matcher, int position) const
{
    if (position >= size(text) ||
        !m_accepted.contains(static_cast<unsigned char>(text.array()[position]))) {
        return -1;
    }
    return proceed(text, matcher, position + 1);
}

bool ClassNode::describeByte(ByteSet& bytes) const
{
    bytes = m_accepted;
    return true;
}

bool ClassNode::firstBytes(ByteSet& bytes) const
{
    return describeByte(bytes);
}

// Starts from the empty class and adds the members here, because the base constructor that takes
// members would add them unfolded.
CIClassNode::CIClassNode(const ByteSet& members, bool inverted) : ClassNode(inverted)
{
    add(members);
}

void CIClassNode::add(const ByteSet& members)
{
    // The counter is wider than a byte, as an unsigned char would never reach 256.
    for (unsigned int b = 0; b < 256; ++b) {
        if (members.contains(static_cast<unsigned char>(b))) {
            m_chars.add(static_cast<unsigned char>(tolower(static_cast<char>(b))));
        }
    }
    // A text byte is folded before the lookup: accept every byte whose
    // folded form is (or, inverted, is not) a member.
    m_accepted = ByteSet();
    for (unsigned int b = 0; b < 256; ++b) {
        unsigned char folded = static_cast<unsigned char>(tolower(static_cast<char>(b)));
        // Member 'K' is stored as 'k'; then 'K' and 'k' are both accepted, or both refused when
        // inverted. A plain complement of m_chars would wrongly let 'K' through.
        if (m_chars.contains(folded) != m_inverted) {
            m_accepted.add(static_cast<unsigned char>(b));
        }
    }
}

void OrNode::findInnerNodes(std::map<Node*, bool>& nodes)
{
    if (m_one != nullptr) {
        m_one->findAllNodes(nodes);
    }
    if (m_two != nullptr) {
        m_two->findAllNodes(nodes);
    }
}

int OrNode::match(const String& text, Matcher* matcher, int position) const
{
    // Each branch yields one end position. If the rest of the pattern fails from the first
    // branch's end, the second branch is tried from the original position; the first is not asked
    // for another end.
    int r = run(m_one, text, matcher, position);
    if (r != -1) {
        r = proceed(text, matcher, r);
    }
    if (r == -1) {
        r = run(m_two, text, matcher, position);
        if (r != -1) {
            r = proceed(text, matcher, r);
        }
    }
    return r;
}

void LookAheadNode::findInnerNodes(std::map<Node*, bool>& nodes)
{
    if (m_inner != nullptr) {
        m_inner->findAllNodes(nodes);
    }
}

int LookAheadNode::match(const String& text, Matcher* matcher, int position) const
{
    bool found = run(m_inner, text, matcher, position) != -1;
    // The inner graph only answers yes or no: matching goes on from the same position, not from
    // where the inner match ended.
    return found == m_positive ? proceed(text, matcher, position) : -1;
}

int LookBehindNode::match(const String& text, Matcher* matcher, int position) const
{
    unsigned int n = m_text.length();
    // The length test guards the subtraction: with "ab" at position 1 nothing is read, and the
    // negative form succeeds. The text behind is a fixed string, compared with case.
    bool preceded = static_cast<unsigned int>(position) >= n &&
                    equals(text.array() + position - n, m_text.array(), n);
    return preceded == m_positive ? proceed(text, matcher, position) : -1;
}

int StartOfInputNode::match(const String& text, Matcher* matcher, int position) const
{
    return position == 0 ? proceed(text, matcher, position) : -1;
}

int EndOfInputNode::match(const String& text, Matcher* matcher, int position) const
{
    int n = size(text);
    bool atEnd = position == n;
    if (!atEnd && m_allowTerminator) {
        // Accepts the place before one final line end: in "a" CR LF, positions 1, 2 and 3 all
        // pass. An empty text has already passed the first test, so n - 1 is a valid index here.
        atEnd = (position == n - 1 && isLineEnd(text[n - 1])) ||
                (position == n - 2 && text[n - 2] == carriageReturn && text[n - 1] == lineFeed);
    }
    return atEnd ? proceed(text, matcher, position) : -1;
}

int StartOfLineNode::match(const String& text, Matcher* matcher, int position) const
{
    // The test for 0 must come first, as there is no byte before it. In "a" CR LF "b" the line
    // starts are 0, 2 and 3.
    bool atStart = position == 0 || isLineEnd(text[position - 1]);
    return atStart ? proceed(text, matcher, position) : -1;
}

int EndOfLineNode::match(const String& text, Matcher* matcher, int position) const
{
    // The size test comes first, so the lookup stays inside the text. In "a" CR LF "b" the line
    // ends are 1, 2 and 4.
    bool atEnd = position == size(text) || isLineEnd(text[position]);
    return atEnd ? proceed(text, matcher, position) : -1;
}

int WordBoundaryNode::match(const String& text, Matcher* matcher, int position) const
{
    if (position == size(text)) {
        return proceed(text, matcher, position);
    }
    // At position 0 the byte before reads as 0, a non-letter.
    bool boundary = isLetter(text[position - 1]) != isLetter(text[position]);
    return boundary == m_positive ? proceed(text, matcher, position) : -1;
}

int EndOfMatchNode::match(const String& text, Matcher* matcher, int position) const
{
    // Ties a match to the place where this search began: in findNextMatch, the end of the previous
    // match, or one byte further after an empty one.
    return position == matcher->getSearchStart() ? proceed(text, matcher, position) : -1;
}

int ReferenceNode::match(const String& text, Matcher* matcher, int position) const
{
    int g = m_groupIndex;
    // Checked before the tables are indexed. A number that names no group matches the empty text,
    // as does a group that is unset or empty.
    if (g <= 0 || !matcher->hasGroup(g)) {
        return proceed(text, matcher, position);
    }
    int start = matcher->groupStart(g);
    int end = matcher->groupEnd(g);
    if (start < 0 || start >= end || end > size(text)) {
        return proceed(text, matcher, position);
    }
    int n = end - start;
    // Compares with case against the group's bytes in the same text: with group 1 as 0 to 2 in
    // "abab", position 2 matches and goes on from 4.
    if (position + n > size(text) ||
        !equals(text.array() + position, text.array() + start, static_cast<unsigned int>(n))) {
        return -1;
    }
    return proceed(text, matcher, position + n);
}

int GroupHeadNode::match(const String& text, Matcher* matcher, int position) const
{
    int& start = matcher->groupStart(m_groupIndex);
    int saved = start;
    // Written before the rest runs, because a ReferenceNode further on reads it. On failure the
    // old value returns, so a group inside a loop keeps the start of its last successful pass.
    start = position;
    int r = proceed(text, matcher, position);
    if (r < 0) {
        start = saved;
    }
    return r;
}

bool GroupHeadNode::firstBytes(ByteSet& bytes) const
{
    // The node takes no byte itself, so the first byte is that of the node after it.
    return m_next != nullptr && m_next->firstBytes(bytes);
}

int GroupTailNode::match(const String& text, Matcher* matcher, int position) const
{
    int& end = matcher->groupEnd(m_groupIndex);
    int saved = end;
    // Same order as in GroupHeadNode: the end is set for the nodes that follow and put back if
    // they fail, so a failed try leaves no trace in the group.
    end = position;
    int r = proceed(text, matcher, position);
    if (r < 0) {
        end = saved;
    }
    return r;
}

}  // namespace regex
}  // namespace z2iveroded
