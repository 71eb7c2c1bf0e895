/*
 * Turns pattern text into a usable matcher and runs the search operations over it. compile()
 * passes the text to parse(), which builds the node graph and the pattern's own matcher; the
 * instance operations then load a text into that matcher with setString() and query or step it, so
 * they share its state. The static forms do the same through a temporary pattern that is deleted
 * on return. Named pattern sources and compiled patterns live in two process-wide maps.
 */
#include "libs/regex/pattern.h"

#include "libs/regex/matcher.h"

#include <memory>

namespace z2iveroded {
namespace regex {

namespace {

// A private compiled pattern that deletes itself at the end of the scope.
std::unique_ptr<Pattern> compilePrivate(const String& pattern, unsigned long flags)
{
    return std::unique_ptr<Pattern>(Pattern::compile(pattern, flags));
}

}  // namespace

Pattern::Pattern() : Pattern(String::null) {}

// No graph and no matcher exist until parse() has run; the operations that go through m_matcher
// need that to have happened first.
Pattern::Pattern(const String& text)
    : m_matcher(nullptr),
      m_head(nullptr),
      m_pattern(text),
      m_error(false),
      m_cursor(0),
      m_groupCount(0),
      m_nonCaptureCount(0),
      m_flags(0),
      m_stackLimit(nullptr)
{
}

Pattern::~Pattern()
{
    delete m_matcher;
    for (auto& entry : m_nodes) {
        delete entry.first;
    }
}

Node* Pattern::registerNode(Node* node)
{
    // The node pointer is the key, so a node registered twice still has one entry and is deleted
    // once.
    m_nodes.emplace(node, true);
    return node;
}

void Pattern::read(IWriter& writer) const
{
    writer.write(m_pattern);
}

void Pattern::write(IReader& reader)
{
    String text;
    reader.read(text);
    parse(text, 0);
}

void Pattern::read(IKeyWriter& writer) const
{
    writer["regex"].write(m_pattern);
}

void Pattern::write(IKeyReader& reader)
{
    String text;
    reader["regex"].read(text);
    parse(text, 0);
}

Pattern* Pattern::compile(const String& pattern, unsigned long flags)
{
    Pattern* compiled = new Pattern(pattern);
    compiled->parse(pattern, flags);
    // parse() sets m_head only after the whole text has compiled, so null here means a syntax
    // error.
    if (compiled->m_head == nullptr) {
        delete compiled;
        return nullptr;
    }
    return compiled;
}

Matcher* Pattern::createMatcher(const String& text) const
{
    return new Matcher(this, text);
}

bool Pattern::matches(const String& text)
{
    m_matcher->setString(text);
    return m_matcher->matches();
}

std::vector<String> Pattern::findAll(const String& text)
{
    m_matcher->setString(text);
    return m_matcher->findAll();
}

String Pattern::replace(const String& text, const String& replacement)
{
    m_matcher->setString(text);
    String out;
    // last marks the end of the text already copied. Replacing digits in "a1b2" by "#" appends
    // "a", "#", "b", "#" and then an empty rest.
    unsigned int last = 0;
    while (m_matcher->findNextMatch()) {
        unsigned int start = static_cast<unsigned int>(m_matcher->getStartingIndex(0));
        out.append(text.range(last, start - last));
        out.append(m_matcher->replaceWithGroups(replacement));
        last = static_cast<unsigned int>(m_matcher->getEndingIndex(0));
    }
    out.append(text.range(last));
    return out;
}

std::vector<String> Pattern::split(const String& text, bool keepEmpty, unsigned long)
{
    m_matcher->setString(text);
    std::vector<String> pieces;
    unsigned int last = 0;
    while (m_matcher->findNextMatch()) {
        unsigned int start = static_cast<unsigned int>(m_matcher->getStartingIndex(0));
        unsigned int end = static_cast<unsigned int>(m_matcher->getEndingIndex(0));
        if (start == 0 && keepEmpty) {
            pieces.push_back(String::null);
        }
        // Without keepEmpty an empty match is passed over and last stays put, so the text on both
        // sides of it remains one piece.
        if (start != end || keepEmpty) {
            pieces.push_back(text.range(last, start - last));
            last = end;
        }
    }
    // The rest becomes a piece only when it is not empty: "a,b," split at commas gives "a" and
    // "b", even with keepEmpty.
    if (last != text.length()) {
        pieces.push_back(text.range(last));
    }
    return pieces;
}

bool Pattern::matches(const String& pattern, const String& text, unsigned long flags)
{
    std::unique_ptr<Pattern> compiled = compilePrivate(pattern, flags);
    return compiled && compiled->matches(text);
}

std::vector<String> Pattern::findAll(const String& pattern, const String& text, unsigned long flags)
{
    std::unique_ptr<Pattern> compiled = compilePrivate(pattern, flags);
    return compiled ? compiled->findAll(text) : std::vector<String>();
}

String Pattern::replace(const String& pattern, const String& replacement, const String& text,
                        unsigned long flags)
{
    std::unique_ptr<Pattern> compiled = compilePrivate(pattern, flags);
    // The instance form takes the text first and the replacement second, the reverse of this
    // parameter list.
    return compiled ? compiled->replace(text, replacement) : String::null;
}

std::vector<String> Pattern::split(const String& pattern, const String& text, bool keepEmpty,
                                   unsigned long ignored, unsigned long flags)
{
    std::unique_ptr<Pattern> compiled = compilePrivate(pattern, flags);
    return compiled ? compiled->split(text, keepEmpty, ignored) : std::vector<String>();
}

std::pair<String, int> Pattern::findNthMatch(const String& pattern, const String& text, int n,
                                             unsigned long flags)
{
    std::pair<String, int> result(String::null, -1);
    std::unique_ptr<Pattern> compiled = compilePrivate(pattern, flags);
    if (!compiled) {
        return result;
    }
    Matcher* matcher = compiled->m_matcher;
    matcher->setString(text);
    // The number of the match found last, -1 before the first: n = 0 takes one search, n = 2 takes
    // three.
    int count = -1;
    while (count < n && matcher->findNextMatch()) {
        ++count;
    }
    if (count == n && matcher->getStartingIndex(0) >= 0) {
        result = std::make_pair(matcher->getGroup(0), matcher->getStartingIndex(0));
    }
    return result;
}

bool Pattern::registerPattern(const String& name, const String& pattern, unsigned long flags)
{
    // Only the text and flags are kept; this compiled pattern is dropped at once. A "{name}"
    // inside the text must already be registered, or the check fails.
    if (!compilePrivate(pattern, flags)) {
        return false;
    }
    registeredPatterns()[name] = std::make_pair(pattern, flags);
    return true;
}

void Pattern::unregisterPatterns()
{
    registeredPatterns().clear();
}

void Pattern::clearPatternCache()
{
    std::map<String, Pattern*>& cache = compiledPatterns();
    for (auto& entry : cache) {
        delete entry.second;
    }
    cache.clear();
}

std::map<String, Pattern*>& Pattern::compiledPatterns()
{
    // Built on the first call, so the map exists even for a caller that runs during static
    // initialisation.
    static std::map<String, Pattern*> cache;
    return cache;
}

std::map<String, std::pair<String, unsigned long>>& Pattern::registeredPatterns()
{
    static std::map<String, std::pair<String, unsigned long>> registry;
    return registry;
}

}  // namespace regex
}  // namespace z2iveroded
