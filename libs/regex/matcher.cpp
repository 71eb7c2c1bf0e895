/*
 * Runs a compiled pattern's node graph over a text and keeps the group positions that the nodes
 * write. The search calls clear the groups, set the mode and the search start, then call run,
 * whose result is the end of the match or -1. The end of group 0 carries over from one
 * findNextMatch to the next and decides where that search begins. getGroup and replaceWithGroups
 * read the positions left by the last attempt.
 */
#include "libs/regex/matcher.h"

#include "libs/regex/node.h"
#include "libs/regex/pattern.h"
#include "libs/regex/stacklimit.h"

namespace z2iveroded {
namespace regex {

namespace {

constexpr int tableCount = 5;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

Matcher::Matcher(const Pattern* pattern, const String& text)
    : m_compiledPattern(pattern),
      m_text(text),
      m_searchStart(0),
      m_groupCount(pattern->getGroupCount()),
      m_nonCaptureCount(pattern->getNonCaptureCount()),
      m_hasMatch(0),
      m_flags(0),
      m_stackLimit(nullptr),
      m_stepLimit(0),
      m_steps(0),
      m_aborted(false)
{
    const int entries = m_groupCount + m_nonCaptureCount;
    m_storage.reset(new int[static_cast<std::size_t>(tableCount * entries) + 1]);
    // Shifting the base gives the tables negative indexes for non-capturing groups. With 3 groups
    // and 2 non-capturing ones a table has 5 entries: m_groupStarts[-2] is m_storage[0] and
    // m_groupEnds[-2] is m_storage[5].
    int* base = m_storage.get() + m_nonCaptureCount;
    m_groupStarts = base;
    m_groupEnds = base + entries;
    m_loopCounts = base + 2 * entries;
    m_loopStarts = base + 3 * entries;
    m_loopMarks = base + 4 * entries;
    for (int i = 0; i < tableCount * entries; ++i) {
        m_storage[static_cast<std::size_t>(i)] = -1;
    }
    // Until the first attempt a group reads as start 0 and end 0, which getGroup turns into a null
    // text.
    for (int g = 0; g < m_groupCount; ++g) {
        m_groupStarts[g] = 0;
        m_groupEnds[g] = 0;
    }
}

Matcher::~Matcher() = default;

int Matcher::run(int position)
{
    const Node* head = m_compiledPattern->getHead();
    if (head == nullptr) {
        return -1;
    }
    // Limit, step count and abort mark are set afresh for each run, so an aborted match does not
    // fail the next one.
    m_stackLimit = detail::stackLimit();
    m_steps = 0;
    m_aborted = false;
    return enter() ? head->match(m_text, this, position) : -1;
}

bool Matcher::matches()
{
    // The flag makes EndNode refuse an end before the text's end, so other alternatives are tried.
    // Clearing m_hasMatch makes a later findNextMatch start at position 0.
    m_flags = MATCH_ENTIRE_STRING;
    m_hasMatch = 0;
    clearGroups();
    m_searchStart = 0;
    int r = run(0);
    return r >= 0 && static_cast<unsigned int>(r) == m_text.length();
}

bool Matcher::findFirstMatch()
{
    m_flags = 0;
    clearGroups();
    m_searchStart = 0;
    int r = run(0);
    m_groupEnds[0] = r;
    if (r >= 0) {
        m_hasMatch = 1;
    }
    return r >= 0;
}

bool Matcher::findNextMatch()
{
    if (m_hasMatch == 0) {
        return findFirstMatch();
    }
    // An end of -1 means that the last search failed, so start over. After an empty match the
    // start moves one byte on, or the same match would come back forever.
    int s = m_groupEnds[0];
    if (s == -1) {
        s = 0;
    } else if (m_groupStarts[0] == s) {
        ++s;
    }
    m_flags = 0;
    // This also zeroes m_searchStart, which is therefore set later, and leaves the end of group 0
    // at -1, so that after the early return the next call starts over.
    clearGroups();
    m_groupStarts[0] = s;
    if (static_cast<unsigned int>(s) >= m_text.length()) {
        return false;
    }
    m_searchStart = s;
    int r = run(s);
    m_groupEnds[0] = r;
    return r >= 0;
}

std::vector<String> Matcher::findAll()
{
    std::vector<String> texts;
    reset();
    // On "ba", a pattern for zero or more a's gives a null text at 0, then "a" from 1 to 2; the
    // next start, 2, is the text's length and ends the loop.
    while (findNextMatch()) {
        texts.push_back(getGroup(0));
    }
    return texts;
}

void Matcher::reset()
{
    m_searchStart = 0;
    clearGroups();
    m_hasMatch = 0;
}

void Matcher::setString(const String& text)
{
    m_text = text;
    reset();
}

void Matcher::clearGroups()
{
    m_searchStart = 0;
    for (int g = 0; g < m_groupCount; ++g) {
        m_groupStarts[g] = -1;
        m_groupEnds[g] = -1;
        m_loopCounts[g] = -1;
    }
    for (int g = 1; g <= m_nonCaptureCount; ++g) {
        m_loopCounts[-g] = -1;
    }
}

int Matcher::tableValue(const int* table, int group) const
{
    return group >= 0 && group < m_groupCount ? table[group] : -1;
}

int Matcher::getStartingIndex(int group) const
{
    return tableValue(m_groupStarts, group);
}

int Matcher::getEndingIndex(int group) const
{
    return tableValue(m_groupEnds, group);
}

String Matcher::getGroup(int group) const
{
    int start = getStartingIndex(group);
    int end = getEndingIndex(group);
    // An empty match gives the same null text as an unset group; only the indexes tell them apart.
    if (start < 0 || start >= end || static_cast<unsigned int>(end) > m_text.length()) {
        return String::null;
    }
    return m_text.range(static_cast<unsigned int>(start), static_cast<unsigned int>(end - start));
}

std::vector<String> Matcher::getGroups(bool includeGroupZero) const
{
    std::vector<String> groups;
    for (int g = includeGroupZero ? 0 : 1; g < m_groupCount; ++g) {
        groups.push_back(getGroup(g));
    }
    return groups;
}

String Matcher::replaceWithGroups(const String& replacement)
{
    String out;
    const unsigned int n = replacement.length();
    unsigned int i = 0;
    while (i < n) {
        char c = replacement[i++];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (i == n) {
            out.append('\\');
            break;
        }
        char next = replacement[i++];
        if (next < '1' || next > '8') {
            out.append(next);
            continue;
        }
        // A long digit run names no group: stop counting past the tables.
        long long group = next - '0';
        while (i < n && isDigit(replacement[i])) {
            if (group <= m_groupCount) {
                group = group * 10 + (replacement[i] - '0');
            }
            ++i;
        }
        // The whole digit run is one number: with 3 groups, "\12" adds nothing and does not fall
        // back to group 1 followed by "2".
        if (group < m_groupCount) {
            out.append(getGroup(static_cast<int>(group)));
        }
    }
    return out;
}

}  // namespace regex
}  // namespace z2iveroded
