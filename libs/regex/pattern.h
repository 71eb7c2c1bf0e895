// A compiled regular expression: its text, flags, the node graph that the
// compiler built from it, and the group counts that its matchers size their
// tables by. Pattern::compile turns a text into a pattern (null on a syntax
// error), a pattern hands out Matchers, and static operations match, search,
// split and replace with a private pattern per call. A registry of named
// patterns lets a pattern refer to another as "{name}". The engine throws
// nothing and logs nothing.
//
// Threads: a compiled pattern's graph is only read, so matchers made by
// createMatcher may run on several threads at once. The instance operations
// matches, findAll, replace and split share the pattern's own matcher: one
// thread at a time. The registry and the cache are process-wide and
// unguarded: do not change them while another thread compiles.
#pragma once

#include "libs/base/gcobject.h"
#include "libs/base/serialize.h"
#include "libs/base/string.h"
#include "libs/regex/node.h"

#include <map>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace regex {

class Matcher;

class Pattern : public gc::ObjectDelete, public ISerialize {
public:
    // Flags given to compile.
    static constexpr unsigned long CASE_INSENSITIVE = 1;
    static constexpr unsigned long LITERAL = 2;
    static constexpr unsigned long DOT_MATCHES_ALL = 4;
    static constexpr unsigned long MULTILINE_MATCHING = 8;
    static constexpr unsigned long UNIX_LINE_MODE = 16;

    // Quantifier bounds; MAX_QMATCH stands for no upper bound.
    static constexpr int MIN_QMATCH = 0;
    static constexpr int MAX_QMATCH = 0x7fffffff;

    // A pattern with no graph yet.
    Pattern();
    explicit Pattern(const String& text);
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
    // Deletes the own matcher and every registered node; matchers made by
    // createMatcher are not touched and must not be used afterwards.
    ~Pattern() override;

    const char* getClassName() const override { return "regex.Pattern"; }
    // Compares the texts only, not the flags.
    bool operator!=(const Pattern& other) const { return m_pattern != other.m_pattern; }
    String toString() const { return m_pattern; }

    // Only the text is stored; a loaded pattern is compiled with flags 0.
    // Positional form: the text as one String; keyed form: under "regex".
    void read(IWriter& writer) const override;
    void write(IReader& reader) override;
    void read(IKeyWriter& writer) const override;
    void write(IKeyReader& reader) override;

    // Takes ownership of a node of this pattern's graph; returns it.
    Node* registerNode(Node* node);

    // A new pattern owned by the caller, or null on a syntax error.
    static Pattern* compile(const String& pattern, unsigned long flags);
    // Compiles the text into this pattern, replacing its own matcher. After a
    // syntax error the pattern has no graph and matches nothing.
    void parse(const String& text, unsigned long flags);

    // A new matcher over the text, owned by the caller; this pattern must
    // outlive it.
    Matcher* createMatcher(const String& text) const;
    unsigned long getFlags() const { return m_flags; }
    String getPattern() const { return m_pattern; }

    // Through the pattern's own matcher:
    // the whole text matches;
    bool matches(const String& text);
    // the texts of all successive matches;
    std::vector<String> findAll(const String& text);
    // the text with every match replaced by the replacement, in which "\N"
    // stands for group N of that match;
    String replace(const String& text, const String& replacement);
    // the pieces between matches; empty matches count only with keepEmpty.
    // The last argument has no effect.
    std::vector<String> split(const String& text, bool keepEmpty, unsigned long);

    // The same with a private pattern per call; a syntax error gives false,
    // an empty vector or an empty string.
    static bool matches(const String& pattern, const String& text, unsigned long flags);
    static std::vector<String> findAll(const String& pattern, const String& text, unsigned long flags);
    static String replace(const String& pattern, const String& replacement, const String& text,
                          unsigned long flags);
    static std::vector<String> split(const String& pattern, const String& text, bool keepEmpty,
                                     unsigned long, unsigned long flags);
    // The text and start of match number n (from 0); (empty, -1) when there
    // is none or on a syntax error.
    static std::pair<String, int> findNthMatch(const String& pattern, const String& text, int n,
                                               unsigned long flags);

    // Stores (pattern, flags) under the name after checking that the pattern
    // compiles; false, and the registry unchanged, on a syntax error. A
    // reference "{name}" compiles the stored text in place, at the moment the
    // referring pattern is compiled.
    static bool registerPattern(const String& name, const String& pattern, unsigned long flags);
    static void unregisterPatterns();
    // Deletes every pattern in the cache of compiled patterns and empties it.
    static void clearPatternCache();
    // The cache of compiled patterns, which owns them; nothing in this
    // library fills it.
    static std::map<String, Pattern*>& compiledPatterns();
    // Name to (pattern text, flags).
    static std::map<String, std::pair<String, unsigned long>>& registeredPatterns();

    // What the matchers read.
    const Node* getHead() const { return m_head; }
    int getGroupCount() const { return m_groupCount; }
    int getNonCaptureCount() const { return m_nonCaptureCount; }

private:
    // One quantifier as read at the cursor.
    struct Quantifier {
        int min;
        int max;
        int kind;  // a GroupLoopNode::Kind
    };

    void raiseError();
    bool stackExhausted();
    int getInt(int first, int last);
    bool quantifyCurly(int& min, int& max);
    bool readQuantifier(Quantifier& quantifier);
    Node* quantify(Node* atom);
    Node* quantifyGroup(Node* head, Node* tail, int group);
    Node* parse(bool inParen, bool inOr, Node** end, const Node* constructHead);
    Node* parseAtomEscape();
    Node* classNode(const ByteSet& set, bool inverted);
    Node* charNode(char c);
    ByteSet parseClass();
    void addClassMember(ByteSet& result, char start);
    ByteSet parseEscape(bool& inverted, bool& quote);
    ByteSet parsePosix();
    ByteSet parseOctal();
    ByteSet parseHex();
    Node* parseBackref();
    Node* parseQuote();
    Node* parseBehind(bool positive, Node** end);
    Node* parseRegisteredPattern(Node** end);

    std::map<Node*, bool> m_nodes;
    Matcher* m_matcher;
    Node* m_head;
    String m_pattern;
    bool m_error;
    int m_cursor;
    int m_groupCount;
    int m_nonCaptureCount;
    unsigned long m_flags;

    // Compiling state: how deep the compiler may recurse on this thread, and
    // the registered names being expanded (a name met again refers to
    // itself).
    const char* m_stackLimit;
    std::vector<String> m_expanding;
};

}  // namespace regex
}  // namespace z2iveroded
