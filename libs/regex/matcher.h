// The state of matching one compiled Pattern against one text: where every
// group starts and ends, the counters of group loops, the mode of the current
// match and what is remembered of the last one. A matcher belongs to one
// thread at a time; several matchers may run over one pattern at once. It
// never owns its pattern, which must outlive it. Nothing here throws or logs.
#pragma once

#include "libs/base/gcobject.h"
#include "libs/base/string.h"

#include <memory>
#include <vector>

namespace z2iveroded {
namespace regex {

class Pattern;

class Matcher : public gc::ObjectDelete {
public:
    // The mode bit of a whole-text match.
    static constexpr unsigned long MATCH_ENTIRE_STRING = 1;

    // Copies the pattern's group counts: the matcher serves the pattern as
    // compiled now.
    Matcher(const Pattern* pattern, const String& text);
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;
    ~Matcher() override;

    const char* getClassName() const override { return "regex.Matcher"; }

    // The whole text matches from position 0.
    bool matches();
    // The first match, searching from position 0; remembered on success.
    bool findFirstMatch();
    // The next match after the remembered one, never overlapping it; one byte
    // further after an empty match. After a false result the next call starts
    // over at the beginning of the text.
    bool findNextMatch();
    // The texts of all matches, left to right.
    std::vector<String> findAll();
    // Forgets the remembered match and clears the groups.
    void reset();
    void setString(const String& text);
    void clearGroups();
    unsigned long getFlags() const { return m_flags; }
    String getText() const { return m_text; }

    // Start or end of a group of the last attempt; -1 when the group is not
    // set or its number is outside 0 to the group count - 1.
    int getStartingIndex(int group) const;
    int getEndingIndex(int group) const;
    // The text of a group; empty for a group that took no part or is out of
    // range. Shares the text's bytes.
    String getGroup(int group) const;
    std::vector<String> getGroups(bool includeGroupZero) const;
    // The replacement with "\N" (N from 1, any number of digits) replaced by
    // group N and "\x" by x for any other byte x.
    String replaceWithGroups(const String& replacement);

    // Bounds the nodes that one match may run (0, the default: unbounded).
    // A match that reaches the bound fails. For patterns and texts from
    // untrusted sources, where backtracking can take exponential time.
    void setStepLimit(unsigned long steps) { m_stepLimit = steps; }

    // The state that the nodes read and write, indexed by group number
    // (negative numbers for non-capturing groups).
    bool hasGroup(int group) const { return group >= -m_nonCaptureCount && group < m_groupCount; }
    int& groupStart(int group) { return m_groupStarts[group]; }
    int& groupEnd(int group) { return m_groupEnds[group]; }
    int& loopCount(int group) { return m_loopCounts[group]; }
    int& loopStart(int group) { return m_loopStarts[group]; }
    int& loopMark(int group) { return m_loopMarks[group]; }
    int getSearchStart() const { return m_searchStart; }

    // Called before each node runs: false, for the rest of this match, once
    // the stack or the step budget is spent.
    __attribute__((always_inline)) bool enter()
    {
        if (static_cast<const char*>(__builtin_frame_address(0)) < m_stackLimit ||
            (m_stepLimit != 0 && ++m_steps > m_stepLimit)) {
            m_aborted = true;
        }
        return !m_aborted;
    }
    bool aborted() const { return m_aborted; }

private:
    // Runs the graph from the position; the end of the match or -1.
    int run(int position);
    int tableValue(const int* table, int group) const;

    const Pattern* m_compiledPattern;
    String m_text;
    std::unique_ptr<int[]> m_storage;
    int* m_groupStarts;
    int* m_groupEnds;
    int* m_loopCounts;
    int* m_loopStarts;
    int* m_loopMarks;
    int m_searchStart;
    int m_groupCount;
    int m_nonCaptureCount;
    int m_hasMatch;
    unsigned long m_flags;

    const char* m_stackLimit;
    unsigned long m_stepLimit;
    unsigned long m_steps;
    bool m_aborted;
};

}  // namespace regex
}  // namespace z2iveroded
