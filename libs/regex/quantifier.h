// The repetition nodes: quantifiers over one atom (greedy, lazy, possessive;
// a possessive one with bounds 1 and 1 also runs an atomic group), and the
// loop of a quantified group. Repetition stops at the first occurrence that
// consumes nothing, so a repeated empty match never runs forever. A
// quantifier over an atom that consumes one byte from a fixed set runs as a
// loop over the text; other repetitions recurse and stop cleanly when the
// matcher's stack budget is spent.
#pragma once

#include "libs/regex/node.h"

namespace z2iveroded {
namespace regex {

class Pattern;

class QuantifierNode : public Node {
public:
    // Closes an atom that has no successor yet with an AcceptNode registered
    // with the owner, so that running the atom reports where one occurrence
    // ends. A negative minimum counts as 0; a maximum of
    // Pattern::MAX_QMATCH stands for no bound.
    QuantifierNode(Pattern* owner, Node* inner, int min, int max);
    bool firstBytes(ByteSet& bytes) const override;

protected:
    void findInnerNodes(std::map<Node*, bool>& nodes) override;
    // The end of one occurrence of the atom from the position, or -1.
    int occurrence(const String& text, Matcher* matcher, int position) const;
    // The end of the first m_min occurrences, or -1. Stops early (and counts
    // the minimum as met) at an occurrence that consumes nothing.
    int matchMinimum(const String& text, Matcher* matcher, int position) const;

    int m_min;
    int m_max;
    Node* m_inner;
    // Set when the atom consumes exactly one byte out of m_bytes.
    bool m_singleByte;
    ByteSet m_bytes;
};

// The longest run first, then one occurrence given back at a time.
class GreedyQuantifierNode : public QuantifierNode {
public:
    using QuantifierNode::QuantifierNode;
    int match(const String& text, Matcher* matcher, int position) const override;
};

// The fewest occurrences first, then one more at a time.
class LazyQuantifierNode : public QuantifierNode {
public:
    using QuantifierNode::QuantifierNode;
    int match(const String& text, Matcher* matcher, int position) const override;
};

// The longest run only; nothing is given back.
class PossessiveQuantifierNode : public QuantifierNode {
public:
    using QuantifierNode::QuantifierNode;
    int match(const String& text, Matcher* matcher, int position) const override;
};

// The entry of a quantified group: starts the group's loop afresh.
class GroupLoopPrologueNode : public Node {
public:
    explicit GroupLoopPrologueNode(int groupIndex) : m_groupIndex(groupIndex) {}
    int match(const String& text, Matcher* matcher, int position) const override;

private:
    int m_groupIndex;
};

// The repetition of a quantified group, reached from the prologue and after
// each iteration from the group's tail.
class GroupLoopNode : public Node {
public:
    enum Kind { greedy = 0, lazy = 1, possessive = 2 };

    GroupLoopNode(Node* head, int min, int max, int groupIndex, int kind)
        : m_groupIndex(groupIndex), m_min(min), m_max(max), m_kind(kind), m_head(head)
    {
    }
    int match(const String& text, Matcher* matcher, int position) const override;

protected:
    void findInnerNodes(std::map<Node*, bool>& nodes) override;

private:
    // One more iteration from the position; restores the count and the
    // iteration start when it fails.
    int iterate(const String& text, Matcher* matcher, int position) const;
    int matchGreedy(const String& text, Matcher* matcher, int position) const;
    int matchLazy(const String& text, Matcher* matcher, int position) const;
    int matchPossessive(const String& text, Matcher* matcher, int position) const;

    int m_groupIndex;
    int m_min;
    int m_max;
    int m_kind;
    Node* m_head;
};

}  // namespace regex
}  // namespace z2iveroded
