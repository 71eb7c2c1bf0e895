#include "libs/regex/quantifier.h"

#include "libs/regex/pattern.h"

namespace z2iveroded {
namespace regex {

QuantifierNode::QuantifierNode(Pattern* owner, Node* inner, int min, int max)
    : m_min(min < 0 ? 0 : min), m_max(max), m_inner(inner), m_singleByte(false)
{
    if (inner->getNext() == nullptr) {
        inner->setNext(owner->registerNode(new AcceptNode));
    }
    m_singleByte = inner->describeByte(m_bytes);
}

void QuantifierNode::findInnerNodes(std::map<Node*, bool>& nodes)
{
    m_inner->findAllNodes(nodes);
}

bool QuantifierNode::firstBytes(ByteSet& bytes) const
{
    return m_min >= 1 && m_inner->firstBytes(bytes);
}

int QuantifierNode::occurrence(const String& text, Matcher* matcher, int position) const
{
    if (m_singleByte) {
        bool found = static_cast<unsigned int>(position) < text.length() &&
                     m_bytes.contains(static_cast<unsigned char>(text.array()[position]));
        return found ? position + 1 : -1;
    }
    return run(m_inner, text, matcher, position);
}

int QuantifierNode::matchMinimum(const String& text, Matcher* matcher, int position) const
{
    int cur = position;
    for (int i = 0; i < m_min; ++i) {
        int r = occurrence(text, matcher, cur);
        if (r <= cur) {
            return r;
        }
        cur = r;
    }
    return cur;
}

int GreedyQuantifierNode::match(const String& text, Matcher* matcher, int position) const
{
    int cur = matchMinimum(text, matcher, position);
    if (cur < 0) {
        return -1;
    }
    // Every atom that can be quantified (a byte, a class, a quoted run, a
    // back reference, a zero-width test) consumes the same number of bytes
    // at each occurrence, and none of them changes the matcher's state. So
    // the run is measured once, forwards, and given back one width at a
    // time: the same order as trying the rest after the longest run first,
    // without one level of recursion per occurrence.
    int end = cur;
    int width = 0;
    int count = m_min;
    while (count < m_max) {
        int r = occurrence(text, matcher, end);
        if (r <= end) {
            break;
        }
        width = r - end;
        end = r;
        ++count;
    }
    for (int p = end;; p -= width) {
        int x = proceed(text, matcher, p);
        if (x != -1 || p == cur || matcher->aborted()) {
            return x;
        }
    }
}

int LazyQuantifierNode::match(const String& text, Matcher* matcher, int position) const
{
    int cur = matchMinimum(text, matcher, position);
    if (cur < 0) {
        return -1;
    }
    for (int count = m_min; count < m_max; ++count) {
        int x = proceed(text, matcher, cur);
        if (x != -1 || matcher->aborted()) {
            return x;
        }
        int r = occurrence(text, matcher, cur);
        if (r <= cur) {
            return -1;
        }
        cur = r;
    }
    return proceed(text, matcher, cur);
}

int PossessiveQuantifierNode::match(const String& text, Matcher* matcher, int position) const
{
    int cur = matchMinimum(text, matcher, position);
    if (cur < 0) {
        return -1;
    }
    for (int count = m_min; count < m_max; ++count) {
        int r = occurrence(text, matcher, cur);
        if (r <= cur) {
            break;
        }
        cur = r;
    }
    return proceed(text, matcher, cur);
}

int GroupLoopPrologueNode::match(const String& text, Matcher* matcher, int position) const
{
    int g = m_groupIndex;
    int count = matcher->loopCount(g);
    int mark = matcher->loopMark(g);
    int start = matcher->loopStart(g);
    matcher->loopCount(g) = 0;
    matcher->loopMark(g) = 0;
    matcher->loopStart(g) = -1;
    int r = proceed(text, matcher, position);
    if (r < 0) {
        matcher->loopCount(g) = count;
        matcher->loopMark(g) = mark;
        matcher->loopStart(g) = start;
    }
    return r;
}

void GroupLoopNode::findInnerNodes(std::map<Node*, bool>& nodes)
{
    if (m_head != nullptr) {
        m_head->findAllNodes(nodes);
    }
}

int GroupLoopNode::match(const String& text, Matcher* matcher, int position) const
{
    int g = m_groupIndex;
    // Never empty at entry, where the start is still -1.
    bool empty = position <= matcher->loopStart(g);
    if (!empty && matcher->loopCount(g) < m_min) {
        return iterate(text, matcher, position);
    }
    if (empty || matcher->loopCount(g) >= m_max) {
        return proceed(text, matcher, position);
    }
    switch (m_kind) {
    case greedy:
        return matchGreedy(text, matcher, position);
    case lazy:
        return matchLazy(text, matcher, position);
    case possessive:
        return matchPossessive(text, matcher, position);
    default:
        return -1;
    }
}

int GroupLoopNode::iterate(const String& text, Matcher* matcher, int position) const
{
    int g = m_groupIndex;
    int start = matcher->loopStart(g);
    matcher->loopStart(g) = position;
    ++matcher->loopCount(g);
    int r = run(m_head, text, matcher, position);
    if (r < 0) {
        --matcher->loopCount(g);
        matcher->loopStart(g) = start;
    }
    return r;
}

int GroupLoopNode::matchGreedy(const String& text, Matcher* matcher, int position) const
{
    int r = iterate(text, matcher, position);
    return r >= 0 ? r : proceed(text, matcher, position);
}

int GroupLoopNode::matchLazy(const String& text, Matcher* matcher, int position) const
{
    int r = proceed(text, matcher, position);
    return r >= 0 ? r : iterate(text, matcher, position);
}

int GroupLoopNode::matchPossessive(const String& text, Matcher* matcher, int position) const
{
    // A deeper level overwrites the mark with its own count; a level whose
    // extra iteration went further and then failed finds the mark changed
    // and fails too, so the rest is tried only after the longest run.
    int g = m_groupIndex;
    matcher->loopMark(g) = matcher->loopCount(g);
    int r = iterate(text, matcher, position);
    if (r >= 0) {
        return r;
    }
    return matcher->loopCount(g) == matcher->loopMark(g) ? proceed(text, matcher, position) : -1;
}

}  // namespace regex
}  // namespace z2iveroded
