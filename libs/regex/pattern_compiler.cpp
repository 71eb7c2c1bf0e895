// The compiling half of Pattern: a recursive-descent parser that reads the
// pattern text with a cursor, builds nodes as it goes and links them into
// chains. A syntax error only sets m_error; every parse step returns null or
// a placeholder and its caller stops at its next check.
#include "libs/regex/matcher.h"
#include "libs/regex/pattern.h"
#include "libs/regex/quantifier.h"
#include "libs/regex/stacklimit.h"

namespace z2iveroded {
namespace regex {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The value of a hexadecimal digit in either case, 'b' and 'B' both giving 11, or -1 for any other
// byte.
int hexValue(char c)
{
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameByte(char c)
{
    return isNameStart(c) || isDigit(c);
}

ByteSet bytesOf(const char* text)
{
    return ByteSet(String(text));
}

const char* const lowerLetters = "abcdefghijklmnopqrstuvwxyz";
const char* const upperLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char* const digits = "0123456789";

// The 32 printable ASCII bytes that are neither letters, digits nor the space: the four gaps
// before the digits, between digits and capitals, between capitals and small letters, and after
// the small letters.
ByteSet punctuation()
{
    ByteSet set = ByteSet::range(0x21, 0x2F);
    set |= ByteSet::range(0x3A, 0x40);
    set |= ByteSet::range(0x5B, 0x60);
    set |= ByteSet::range(0x7B, 0x7E);
    return set;
}

ByteSet alphanumeric()
{
    ByteSet set = bytesOf(lowerLetters);
    set |= bytesOf(upperLetters);
    set |= bytesOf(digits);
    return set;
}

// The POSIX class names that "\p" and "\P" accept, braces included.
struct PosixClass {
    const char* name;
    // A function instead of a ready set, so that a set is built only when a pattern names the
    // class.
    ByteSet (*members)();
};

const PosixClass posixClasses[] = {
    {"{Lower}", [] { return bytesOf(lowerLetters); }},
    {"{Upper}", [] { return bytesOf(upperLetters); }},
    {"{Alpha}",
     [] {
         ByteSet set = bytesOf(lowerLetters);
         set |= bytesOf(upperLetters);
         return set;
     }},
    {"{Digit}", [] { return bytesOf(digits); }},
    {"{Alnum}", alphanumeric},
    {"{Punct}", punctuation},
    {"{Graph}",
     [] {
         ByteSet set = alphanumeric();
         set |= punctuation();
         return set;
     }},
    {"{Print}",
     [] {
         ByteSet set = alphanumeric();
         set |= punctuation();
         return set;
     }},
    {"{Blank}", [] { return bytesOf(" \t"); }},
    {"{Space}", [] { return bytesOf(" \t\n\x0b\f\r"); }},
    {"{Cntrl}",
     [] {
         ByteSet set = ByteSet::range(0, 31);
         set.add(127);
         return set;
     }},
    {"{ASCII}", [] { return ByteSet::range(0, 127); }},
    {"{XDigit}", [] { return bytesOf("abcdefABCDEF0123456789"); }},
};

ByteSet singleByte(char c)
{
    ByteSet set;
    set.add(static_cast<unsigned char>(c));
    return set;
}

}  // namespace

// Every field that steers a compile is reset here, so a pattern can be parsed again with other
// text. Nodes of an earlier graph stay in m_nodes until the destructor runs; they are merely no
// longer reachable from m_head.
void Pattern::parse(const String& text, unsigned long flags)
{
    delete m_matcher;
    m_matcher = nullptr;
    m_pattern = text;
    m_cursor = 0;
    m_groupCount = 0;
    m_nonCaptureCount = 0;
    m_error = false;
    m_head = nullptr;
    m_flags = flags;
    // Taken anew for each compile, because the limit belongs to the thread that is compiling now.
    m_stackLimit = detail::stackLimit();
    m_expanding.clear();

    Node* body = nullptr;
    Node* end = nullptr;
    if ((flags & LITERAL) != 0) {
        body = end = registerNode((flags & CASE_INSENSITIVE) != 0 ? new CIQuoteNode(text) : new QuoteNode(text));
        // Accounts for group 0, the whole match, which the other branch counts inside parse().
        m_groupCount = 1;
    } else {
        // This call takes number 0 for the whole match, so the first capturing parenthesis gets
        // number 1.
        body = parse(false, false, &end, nullptr);
    }
    if (body != nullptr) {
        StartNode* start = new StartNode;
        registerNode(start);
        start->setNext(body);
        // The end node is linked in before firstBytes() is asked, so the question is put to a
        // complete chain.
        end->setNext(registerNode(new EndNode));
        ByteSet first;
        if (body->firstBytes(first)) {
            start->setFirstBytes(first);
        }
        m_head = start;
    }
    // Made last, since a matcher sizes its tables by the group counts that parsing has just
    // settled. It is made after a syntax error too, so that the instance operations have a matcher
    // to call.
    m_matcher = new Matcher(this, String::null);
}

void Pattern::raiseError()
{
    // The flag stays set until the next full parse, so a caller may test it any number of steps
    // later.
    m_error = true;
}

// Called on entry to the steps that recurse by nesting, groups and classes, so that very deep
// nesting ends as a syntax error instead of overrunning the stack. It reports an earlier error as
// well, which stops new recursion once anything has failed.
bool Pattern::stackExhausted()
{
    if (detail::stackExhausted(m_stackLimit)) {
        raiseError();
    }
    return m_error;
}

// Reads the digits from first to last, both included; the caller has checked that they are digits.
// The bound is tested after every digit, so value is at most 0x7fffffff before it is multiplied by
// 10 and cannot overflow the long long.
int Pattern::getInt(int first, int last)
{
    // Counts beyond the largest bound mean "no bound".
    long long value = 0;
    for (int i = first; i <= last; ++i) {
        value = value * 10 + (m_pattern[i] - '0');
        if (value > MAX_QMATCH) {
            return MAX_QMATCH;
        }
    }
    return static_cast<int>(value);
}

// Reads "{n}", "{n,}", "{,m}" or "{n,m}" with the cursor on the opening brace. In "a{2,5}" open is
// 1, comma 3 and closing 5, giving min 2, max 5 and cursor 6. The cursor moves only on success.
// False without an error means that the braces are no count, and the main loop then reads them as
// a pattern name.
bool Pattern::quantifyCurly(int& min, int& max)
{
    int open = m_cursor;
    unsigned int close = m_pattern.find('}', static_cast<unsigned int>(open));
    if (close == String::npos) {
        raiseError();
        return false;
    }
    int closing = static_cast<int>(close);
    int comma = -1;
    bool numeric = true;
    for (int i = open + 1; i < closing; ++i) {
        char c = m_pattern[i];
        if (c == ',' && comma < 0) {
            comma = i;
        } else if (!isDigit(c)) {
            // A second comma lands here too, so "{1,2,3}" is rejected below.
            numeric = false;
        }
    }
    if (!numeric) {
        // Without a comma the braces may name a registered pattern.
        if (comma >= 0) {
            raiseError();
        }
        return false;
    }
    // Empty braces count as zero repetitions; an empty side of a comma means 0 on the left and no
    // bound on the right.
    if (comma < 0) {
        min = max = closing == open + 1 ? 0 : getInt(open + 1, closing - 1);
    } else {
        min = comma == open + 1 ? 0 : getInt(open + 1, comma - 1);
        max = comma == closing - 1 ? MAX_QMATCH : getInt(comma + 1, closing - 1);
    }
    m_cursor = closing + 1;
    return true;
}

// False means that no quantifier was read, either because none stands here or because a brace was
// malformed; only m_error tells the two apart.
bool Pattern::readQuantifier(Quantifier& quantifier)
{
    if (m_cursor >= static_cast<int>(m_pattern.length())) {
        return false;
    }
    switch (m_pattern[m_cursor]) {
    case '*':
        quantifier.min = 0;
        quantifier.max = MAX_QMATCH;
        ++m_cursor;
        break;
    case '+':
        quantifier.min = 1;
        quantifier.max = MAX_QMATCH;
        ++m_cursor;
        break;
    case '?':
        quantifier.min = 0;
        quantifier.max = 1;
        ++m_cursor;
        break;
    case '{':
        if (!quantifyCurly(quantifier.min, quantifier.max)) {
            return false;
        }
        break;
    default:
        return false;
    }
    // The suffix applies to every form, braces included: "{2,3}?" is lazy and "{2,3}+" possessive.
    quantifier.kind = GroupLoopNode::greedy;
    if (m_cursor < static_cast<int>(m_pattern.length())) {
        if (m_pattern[m_cursor] == '?') {
            quantifier.kind = GroupLoopNode::lazy;
            ++m_cursor;
        } else if (m_pattern[m_cursor] == '+') {
            quantifier.kind = GroupLoopNode::possessive;
            ++m_cursor;
        }
    }
    return true;
}

// Wraps the atom if a quantifier follows and returns the node to link into the chain. The atom
// itself then gets no successor: the caller links what follows to the wrapper. After a malformed
// brace the bare atom comes back and the caller finds m_error set.
Node* Pattern::quantify(Node* atom)
{
    Quantifier q;
    if (!readQuantifier(q)) {
        return atom;
    }
    switch (q.kind) {
    case GroupLoopNode::lazy:
        return registerNode(new LazyQuantifierNode(this, atom, q.min, q.max));
    case GroupLoopNode::possessive:
        return registerNode(new PossessiveQuantifierNode(this, atom, q.min, q.max));
    default:
        return registerNode(new GreedyQuantifierNode(this, atom, q.min, q.max));
    }
}

// Repeats a group by closing its chain into a ring: the prologue leads into the loop, the loop
// holds the group's head, and the group's tail leads back to the loop. What follows the group must
// be linked to the loop, which the caller reaches as the prologue's successor.
Node* Pattern::quantifyGroup(Node* head, Node* tail, int group)
{
    Quantifier q;
    if (!readQuantifier(q)) {
        return nullptr;
    }
    Node* prologue = registerNode(new GroupLoopPrologueNode(group));
    Node* loop = registerNode(new GroupLoopNode(head, q.min, q.max, group, q.kind));
    prologue->setNext(loop);
    tail->setNext(loop);
    return prologue;
}

// The node comes back unregistered; the caller must register it, or nothing will delete it. The
// same holds for classNode.
Node* Pattern::charNode(char c)
{
    return (m_flags & CASE_INSENSITIVE) != 0 ? new CICharNode(c) : new CharNode(c);
}

Node* Pattern::classNode(const ByteSet& set, bool inverted)
{
    return (m_flags & CASE_INSENSITIVE) != 0 ? new CIClassNode(set, inverted)
                                              : new ClassNode(set, inverted);
}

// Parses one construct: the whole text, a parenthesised part entered just after its "(", or, with
// inOr, one alternative entered just after its "|". The result is the first node of the chain, and
// *end receives the last, to which the caller links what follows. Null means a syntax error. For
// an alternative, constructHead is the head of the part to its left, and the caller ignores *end,
// because the alternative ends in an AcceptNode.
Node* Pattern::parse(bool inParen, bool inOr, Node** end, const Node* constructHead)
{
    if (stackExhausted()) {
        return nullptr;
    }
    enum Construct { topLevel, group, lookAhead, negativeLookAhead, atomic };
    Construct construct = topLevel;
    int n = 0;
    Node* head = nullptr;
    const int length = static_cast<int>(m_pattern.length());

    if (inOr) {
        // An alternative starts like the construct it belongs to.
        const GroupHeadNode* groupHead = constructHead->isGroupHeadNode()
                                             ? static_cast<const GroupHeadNode*>(constructHead)
                                             : nullptr;
        // In "(a|b)" both alternatives start with a head for group 1, so the group's start is
        // recorded whichever one matches. No new group number is taken.
        head = groupHead != nullptr ? static_cast<Node*>(new GroupHeadNode(groupHead->getGroupIndex()))
                                    : new SubStartNode;
    } else {
        n = m_groupCount++;
        if (!inParen) {
            head = new SubStartNode;
        } else if (m_pattern[m_cursor] != '?' || m_cursor >= length) {
            construct = group;
            head = new GroupHeadNode(n);
        } else {
            // A "(?" construct does not capture, so the number taken above is given back: in
            // "(?:a)(b)" the second parenthesis is group 1.
            --m_groupCount;
            ++m_cursor;
            char c = m_cursor < length ? m_pattern[m_cursor] : '\0';
            if (c == ':') {
                ++m_cursor;
                ++m_nonCaptureCount;
                // Non-capturing groups are numbered -1, -2 and so on, which lets them use the same
                // head, tail and loop nodes without clashing with capture numbers.
                n = -m_nonCaptureCount;
                construct = group;
                head = new GroupHeadNode(n);
            } else if (c == '=' || c == '!') {
                ++m_cursor;
                construct = c == '=' ? lookAhead : negativeLookAhead;
                head = new SubStartNode;
            } else if (c == '>') {
                ++m_cursor;
                construct = atomic;
                head = new SubStartNode;
            } else if (c == '<' && (m_pattern[m_cursor + 1] == '=' || m_pattern[m_cursor + 1] == '!') &&
                       m_cursor + 1 < length) {
                bool positive = m_pattern[m_cursor + 1] == '=';
                m_cursor += 2;
                // A look-behind holds literal text only, so it is read by its own routine, which
                // also consumes the closing parenthesis.
                return parseBehind(positive, end);
            } else {
                raiseError();
                return nullptr;
            }
        }
    }
    registerNode(head);
    Node* tail = head;
    // Fits single nodes only. A sub-chain is joined by hand, because the new tail must be its last
    // node and not its first.
    auto append = [&tail](Node* node) {
        tail->setNext(node);
        tail = node;
    };

    while (m_cursor < length) {
        char c = m_pattern[m_cursor++];
        // Steps such as parseClass and quantify report an error only through the flag and still
        // return something to link, so it is tested on each round before another node is built.
        if (m_error) {
            return nullptr;
        }
        switch (c) {
        case '(': {
            Node* subEnd = nullptr;
            Node* sub = parse(true, false, &subEnd, nullptr);
            if (sub == nullptr) {
                raiseError();
                return nullptr;
            }
            tail->setNext(sub);
            tail = subEnd;
            break;
        }
        case ')':
            if (!inParen) {
                raiseError();
                return nullptr;
            }
            if (inOr) {
                // The parenthesis is put back, because the call that opened it has to see it to
                // close the group. Calls for further alternatives nest to the right, and each puts
                // it back in turn.
                --m_cursor;
                append(registerNode(new AcceptNode));
                return head;
            }
            switch (construct) {
            case lookAhead:
            case negativeLookAhead: {
                append(registerNode(new AcceptNode));
                // The chain so far becomes the inner graph and the look-ahead node alone stands
                // for the construct, as both its start and its end. No quantifier is read here, so
                // one that follows reaches the main loop and is a syntax error; the same goes for
                // the atomic group below.
                Node* node = registerNode(new LookAheadNode(head, construct == lookAhead));
                *end = node;
                return node;
            }
            case atomic: {
                append(registerNode(new AcceptNode));
                // An atomic group is a possessive repetition of exactly one round: once it has
                // matched, its other ways to match are not tried.
                Node* node = registerNode(new PossessiveQuantifierNode(this, head, 1, 1));
                *end = node;
                return node;
            }
            default: {
                append(registerNode(new GroupTailNode(n)));
                *end = tail;
                Node* loop = quantifyGroup(head, tail, n);
                if (loop != nullptr) {
                    // With a quantifier the group is entered through the prologue and left through
                    // the loop. The group's tail already points back to the loop, so linking the
                    // rest of the pattern to it would break the ring.
                    head = loop;
                    *end = loop->getNext();
                }
                // A null loop may also come from a malformed count, as in "(a){1,x}".
                return m_error ? nullptr : head;
            }
            }
        case '|': {
            append(registerNode(new AcceptNode));
            Node* altEnd = nullptr;
            // Everything read so far in this construct is the left side, so "ab|cd" chooses
            // between "ab" and "cd". The call reads all that remains of the construct, further
            // alternatives included, so "a|b|c" becomes a choice between "a" and the choice of "b"
            // or "c". Afterwards this loop finds only the closing parenthesis or the end of the
            // text.
            Node* right = parse(inParen, true, &altEnd, head);
            if (right == nullptr) {
                raiseError();
                return nullptr;
            }
            head = tail = registerNode(new OrNode(head, right));
            break;
        }
        case '[': {
            ByteSet set = parseClass();
            // Not inverted, because parseClass has already applied a leading "^" to the set.
            append(quantify(registerNode(classNode(set, false))));
            break;
        }
        case '.': {
            // The dot is the complement of this set: left empty it takes every byte, otherwise all
            // but LF and, outside UNIX_LINE_MODE, CR.
            ByteSet excluded;
            if ((m_flags & DOT_MATCHES_ALL) == 0) {
                excluded.add('\n');
                if ((m_flags & UNIX_LINE_MODE) == 0) {
                    excluded.add('\r');
                }
            }
            append(quantify(registerNode(new ClassNode(excluded, true))));
            break;
        }
        case '^':
            // The two node types share only a base class, so one operand is cast to Node* to give
            // the conditional a common type.
            append(quantify(registerNode((m_flags & MULTILINE_MATCHING) != 0
                                             ? static_cast<Node*>(new StartOfLineNode)
                                             : new StartOfInputNode)));
            break;
        case '$':
            append(quantify(registerNode((m_flags & MULTILINE_MATCHING) != 0
                                             ? static_cast<Node*>(new EndOfLineNode)
                                             : new EndOfInputNode(false))));
            break;
        case '\\': {
            Node* atom = parseAtomEscape();
            if (atom == nullptr) {
                // No error needs raising here, since parseAtomEscape returns null only after one
                // was raised.
                return nullptr;
            }
            append(quantify(atom));
            break;
        }
        case '{': {
            // A quantifier cannot follow: its atom would be the last node of
            // the expanded pattern, not the whole of it.
            Node* subEnd = nullptr;
            Node* sub = parseRegisteredPattern(&subEnd);
            if (sub == nullptr) {
                return nullptr;
            }
            tail->setNext(sub);
            tail = subEnd;
            break;
        }
        case '*':
        case '+':
        case '?':
        case ']':
        case '}':
            // Each atom takes its own quantifier in quantify(), so one met here has nothing to
            // repeat, as in "*a" or the second star of "a**". A closing bracket or brace needs a
            // backslash to be literal.
            raiseError();
            return nullptr;
        default:
            append(quantify(registerNode(charNode(c))));
            break;
        }
    }

    if (inParen) {
        // The text ended before the closing parenthesis, as in "(a".
        raiseError();
        return nullptr;
    }
    if (inOr) {
        append(registerNode(new AcceptNode));
    }
    if (end != nullptr) {
        *end = tail;
    }
    // An error in the very last step has no further round of the loop to notice it: "[a" runs out
    // of text inside the class and is caught here.
    return m_error ? nullptr : head;
}

// Entered with the cursor on the byte after the backslash. Back references and anchors are handled
// here and not in parseEscape, because they have no meaning inside a class: there "\b" is the
// letter b and "\1" the digit 1.
Node* Pattern::parseAtomEscape()
{
    if (m_cursor >= static_cast<int>(m_pattern.length())) {
        raiseError();
        return nullptr;
    }
    char c = m_pattern[m_cursor];
    if (c >= '1' && c <= '9') {
        return parseBackref();
    }
    Node* anchor = nullptr;
    switch (c) {
    case 'A':
        anchor = new StartOfInputNode;
        break;
    case 'b':
        anchor = new WordBoundaryNode(true);
        break;
    case 'B':
        anchor = new WordBoundaryNode(false);
        break;
    case 'G':
        anchor = new EndOfMatchNode;
        break;
    case 'Z':
        anchor = new EndOfInputNode(true);
        break;
    case 'z':
        anchor = new EndOfInputNode(false);
        break;
    default:
        break;
    }
    if (anchor != nullptr) {
        ++m_cursor;
        return registerNode(anchor);
    }
    bool inverted = false;
    bool quote = false;
    ByteSet set = parseEscape(inverted, quote);
    if (m_error) {
        return nullptr;
    }
    if (quote) {
        return parseQuote();
    }
    // A set of one byte becomes a plain character node. Without an error or a quote parseEscape
    // returns at least one byte, as first() requires.
    if (inverted || set.count() > 1) {
        return registerNode(classNode(set, inverted));
    }
    return registerNode(charNode(static_cast<char>(set.first())));
}

// Reads one escape, for atoms and class members alike, and leaves the cursor after it. A negated
// escape returns the plain set with inverted true, so that the caller can add the other letter
// case before complementing. The set is empty after an error or when quote is set.
ByteSet Pattern::parseEscape(bool& inverted, bool& quote)
{
    inverted = false;
    quote = false;
    if (m_cursor >= static_cast<int>(m_pattern.length())) {
        raiseError();
        return ByteSet();
    }
    char c = m_pattern[m_cursor++];
    switch (c) {
    case '0':
        return parseOctal();
    case 'x':
        return parseHex();
    case 'D':
        inverted = true;
        // fall through
    case 'd':
        return bytesOf(digits);
    case 'S':
        inverted = true;
        // fall through
    case 's':
        return bytesOf(" \t\r\n\f");
    case 'W':
        inverted = true;
        // fall through
    case 'w': {
        ByteSet set = alphanumeric();
        set.add('_');
        return set;
    }
    case 'P':
        inverted = true;
        // fall through
    case 'p':
        return parsePosix();
    case 'Q':
        quote = true;
        return ByteSet();
    case 't':
        return singleByte('\t');
    case 'n':
        return singleByte('\n');
    case 'f':
        return singleByte('\f');
    case 'r':
    case 'e':
        return singleByte('\r');
    case 'a':
        return singleByte('\a');
    default:
        // A byte without a special meaning stands for itself, as in "\." or "\[".
        return singleByte(c);
    }
}

ByteSet Pattern::parsePosix()
{
    for (const PosixClass& posix : posixClasses) {
        unsigned int n = length(posix.name);
        // The cursor is at the opening brace. As the names include their closing brace, none is
        // the beginning of another and the order of the table does not matter.
        if (m_pattern.starts(posix.name, static_cast<unsigned int>(m_cursor))) {
            m_cursor += static_cast<int>(n);
            return posix.members();
        }
    }
    raiseError();
    return ByteSet();
}

ByteSet Pattern::parseOctal()
{
    char c1 = m_pattern[m_cursor];
    char c2 = m_pattern[m_cursor + 1];
    char c3 = m_pattern[m_cursor + 2];
    int value = 0;
    // A third digit is taken only after a first digit of 0 to 3, which keeps the value within a
    // byte: "\0377" gives 31, then 31 * 8 + 7 = 255. In "\0477" the value is 39 and the last 7 is
    // left as literal text. A single digit is an error.
    if (c1 >= '0' && c1 <= '3' && isOctal(c2)) {
        value = (c1 - '0') * 8 + (c2 - '0');
        m_cursor += 2;
        if (isOctal(c3)) {
            value = value * 8 + (c3 - '0');
            ++m_cursor;
        }
    } else if (isOctal(c1) && isOctal(c2)) {
        value = (c1 - '0') * 8 + (c2 - '0');
        m_cursor += 2;
    } else {
        raiseError();
        return ByteSet();
    }
    return singleByte(static_cast<char>(value));
}

ByteSet Pattern::parseHex()
{
    // Exactly two digits are taken: "\x4A" is 4 * 16 + 10 = 74, and a further digit would be
    // literal text.
    int high = hexValue(m_pattern[m_cursor]);
    int low = hexValue(m_pattern[m_cursor + 1]);
    if (high < 0 || low < 0) {
        raiseError();
        return ByteSet();
    }
    m_cursor += 2;
    return singleByte(static_cast<char>(high * 16 + low));
}

Node* Pattern::parseBackref()
{
    // The longest run of digits that is a single digit or names a group
    // number given out so far; the digits after it are literal text.
    long long number = m_pattern[m_cursor++] - '0';
    while (isDigit(m_pattern[m_cursor])) {
        long long longer = number * 10 + (m_pattern[m_cursor] - '0');
        // The count includes group 0, so after two groups it is 3 and "\12" becomes a reference to
        // group 1 followed by a literal 2. The test also keeps the number small enough for the
        // cast to int. The first digit is accepted unchecked.
        if (longer >= m_groupCount) {
            break;
        }
        number = longer;
        ++m_cursor;
    }
    return registerNode(new ReferenceNode(static_cast<int>(number)));
}

// Reads up to "\E" into one node, so a quantifier after it repeats the whole run. A backslash
// before another byte is dropped and the byte kept: "\Qa\.b\E" is the text "a.b". Without a
// closing "\E" it is a syntax error.
Node* Pattern::parseQuote()
{
    const int length = static_cast<int>(m_pattern.length());
    String text;
    while (m_cursor < length) {
        char c = m_pattern[m_cursor];
        if (c != '\\') {
            text.append(c);
            ++m_cursor;
            continue;
        }
        if (m_cursor + 1 >= length) {
            break;
        }
        char escaped = m_pattern[m_cursor + 1];
        m_cursor += 2;
        if (escaped == 'E') {
            return registerNode((m_flags & CASE_INSENSITIVE) != 0 ? static_cast<Node*>(new CIQuoteNode(text))
                                                                   : new QuoteNode(text));
        }
        text.append(escaped);
    }
    raiseError();
    return nullptr;
}

// Entered after the "[" and left after the matching "]". Members are applied from left to right:
// each one, nested classes included, is added to the result, while "&&[...]" cuts down what has
// been gathered up to that point. So "[a-c&&[b]d]" is first a to c, then b, then b and d.
ByteSet Pattern::parseClass()
{
    if (stackExhausted()) {
        return ByteSet();
    }
    const int length = static_cast<int>(m_pattern.length());
    ByteSet result;
    bool complemented = false;
    if (m_cursor < length && m_pattern[m_cursor] == '^') {
        complemented = true;
        ++m_cursor;
    }
    while (m_cursor < length && m_pattern[m_cursor] != ']' && !m_error) {
        char x = m_pattern[m_cursor++];
        if (x == '[') {
            result |= parseClass();
        } else if (x == '-') {
            // A range's dash is consumed in addClassMember, so a dash met here begins a member; a
            // literal one is written "\-".
            raiseError();
        } else if (x == '&' && m_cursor < length && m_pattern[m_cursor] == '&') {
            ++m_cursor;
            if (m_cursor < length && m_pattern[m_cursor] == '[') {
                ++m_cursor;
                result &= parseClass();
            } else {
                raiseError();
            }
        } else if (x == '\\') {
            bool inverted = false;
            bool quote = false;
            ByteSet set = parseEscape(inverted, quote);
            if (quote) {
                raiseError();
            } else if (inverted || set.count() > 1) {
                if ((m_flags & CASE_INSENSITIVE) != 0) {
                    // The other case must be added before the complement is taken. Otherwise
                    // "\P{Lower}" would keep the capitals, which match small letters once case is
                    // ignored.
                    set = set.caseClosed();
                }
                result |= inverted ? ~set : set;
            } else if (!m_error) {
                addClassMember(result, static_cast<char>(set.first()));
            }
        } else {
            addClassMember(result, x);
        }
    }
    if (m_error || m_cursor >= length) {
        raiseError();
        return ByteSet();
    }
    ++m_cursor;
    // The leading "^" applies last, to the finished set: "[^a-c&&[b]]" is every byte but b.
    return complemented ? ~result : result;
}

// Adds the single byte start, which the caller has already consumed, or the range that it opens
// when a dash follows. The start may come from an escape, so "[\x41-\x43]" adds A, B and C.
void Pattern::addClassMember(ByteSet& result, char start)
{
    // Under CASE_INSENSITIVE every member brings its other case along, so
    // that complements and intersections stay case-insensitive too.
    const bool fold = (m_flags & CASE_INSENSITIVE) != 0;
    const int length = static_cast<int>(m_pattern.length());
    if (m_cursor >= length || m_pattern[m_cursor] != '-') {
        ByteSet single = singleByte(start);
        result |= fold ? single.caseClosed() : single;
        return;
    }
    ++m_cursor;
    if (m_cursor >= length) {
        raiseError();
        return;
    }
    char y = m_pattern[m_cursor++];
    char last = y;
    if (y == '\\') {
        bool inverted = false;
        bool quote = false;
        ByteSet set = parseEscape(inverted, quote);
        // A range must end in exactly one byte, so "[a-\d]" is an error.
        if (m_error || quote || inverted || set.count() != 1) {
            raiseError();
            return;
        }
        last = static_cast<char>(set.first());
    } else if (y == '[' || y == ']' || y == '-' || y == '&') {
        raiseError();
        return;
    }
    ByteSet range = ByteSet::range(static_cast<unsigned char>(start), static_cast<unsigned char>(last));
    result |= fold ? range.caseClosed() : range;
}

// Takes everything up to the first unescaped ")" as literal bytes; "|", "*" and "[" have no
// special meaning here. A backslash only protects the next byte, so "\d" is the letter d.
Node* Pattern::parseBehind(bool positive, Node** end)
{
    const int length = static_cast<int>(m_pattern.length());
    String text;
    while (m_cursor < length) {
        char c = m_pattern[m_cursor];
        if (c == ')') {
            ++m_cursor;
            Node* node = registerNode(new LookBehindNode(text, positive));
            *end = node;
            return node;
        }
        if (c == '\\') {
            // The escaped byte and the closing parenthesis must follow.
            if (m_cursor + 2 >= length) {
                break;
            }
            c = m_pattern[m_cursor + 1];
            ++m_cursor;
        }
        text.append(c);
        ++m_cursor;
    }
    raiseError();
    return nullptr;
}

// Expands "{name}", entered just after the brace, by running the same parser over the registered
// text: the text, flags and cursor are swapped out and put back afterwards. The registered flags
// replace those of the referring pattern for that stretch instead of being added to them.
Node* Pattern::parseRegisteredPattern(Node** end)
{
    *end = nullptr;
    unsigned int close = m_pattern.find('}', static_cast<unsigned int>(m_cursor));
    if (close == String::npos) {
        raiseError();
        return nullptr;
    }
    String name = m_pattern.range(static_cast<unsigned int>(m_cursor), close - static_cast<unsigned int>(m_cursor));
    bool wellFormed = !name.empty() && isNameStart(name[0]);
    for (unsigned int i = 1; i < name.length() && wellFormed; ++i) {
        wellFormed = isNameByte(name[i]);
    }
    const auto& registry = registeredPatterns();
    auto found = wellFormed ? registry.find(name) : registry.end();
    bool recursive = false;
    // Holds only the names whose expansion is still under way, so "{a}{a}" is accepted, while a
    // name met inside its own expansion is an error and not an endless recursion.
    for (const String& open : m_expanding) {
        recursive = recursive || open == name;
    }
    if (found == registry.end() || recursive) {
        raiseError();
        return nullptr;
    }

    String savedText = m_pattern;
    unsigned long savedFlags = m_flags;
    m_expanding.push_back(name);
    m_pattern = found->second.first;
    m_flags = found->second.second;
    m_cursor = 0;
    // The nested call takes a number for itself as if it were a whole pattern. Giving one up
    // beforehand cancels that: with the count at 2 it drops to 1, the call raises it to 2 again,
    // and the first group inside gets number 2.
    --m_groupCount;
    Node* sub = parse(false, false, end, nullptr);
    m_expanding.pop_back();
    // Put back on failure as well: the calls still open hold the length and positions of their own
    // text, which would not fit the registered one.
    m_pattern = savedText;
    m_cursor = static_cast<int>(close) + 1;
    m_flags = savedFlags;
    if (sub == nullptr) {
        raiseError();
        *end = nullptr;
    }
    return sub;
}

}  // namespace regex
}  // namespace z2iveroded
