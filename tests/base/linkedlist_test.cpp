/*
 * Covers two lists that link items through fields inside the items themselves, so the lists don't
 * own what they hold. The simple one is a queue with a fast lane, the double one a ring walked by
 * a cursor that the list remembers between calls. Items live on the stack here and have to be
 * unlinked before they go out of scope, since destroying a linked one leaves a trace, which the
 * last test provokes on purpose.
 */
#include "libs/base/doublelinkedlist.h"
#include "libs/base/simplelinkedlist.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

struct Node : SimpleLinkedList::Item {
    explicit Node(char n) : name(n) {}
    char name;
};

struct Timer : DoubleLinkedList::Item {
    explicit Timer(char n) : name(n) {}
    char name;
};

// Expects the result of begin() as first, because next() continues from the list's cursor and
// returns null once the walk is back where it began.
std::string names(DoubleLinkedList::Item* first, const DoubleLinkedList& list)
{
    std::string out;
    for (DoubleLinkedList::Item* item = first; item != nullptr; item = list.next()) {
        out += static_cast<Timer*>(item)->name;
    }
    return out;
}

TEST(SimpleLinkedListTest, UrgentItemsComeFirstThenFifo)
{
    SimpleLinkedList list;
    Node p('P'), q('Q'), r('R');
    list.push(&p);
    list.push(&q);
    list.urgent(&r);
    EXPECT_EQ(&r, list.front());
    std::string order;
    std::vector<unsigned int> sizes;
    // The size is noted after each pop, hence 2, 1, 0 for three items.
    while (SimpleLinkedList::Item* item = list.pop()) {
        sizes.push_back(list.size());
        order += static_cast<Node*>(item)->name;
        // A popped item must carry no stale link, or it could not be pushed again or destroyed
        // without a trace.
        EXPECT_EQ(nullptr, item->m_next);
    }
    EXPECT_EQ("RPQ", order);
    EXPECT_EQ((std::vector<unsigned int>{2, 1, 0}), sizes);
    EXPECT_TRUE(list.empty());
}

TEST(SimpleLinkedListTest, PushWorksAgainAfterEmptying)
{
    SimpleLinkedList list;
    Node p('P'), q('Q');
    list.push(&p);
    list.pop();
    // Pushing after the list ran empty checks that no end pointer to the popped item is left
    // behind.
    list.push(&q);
    list.urgent(&p);
    EXPECT_EQ(&p, list.pop());
    EXPECT_EQ(&q, list.pop());
    EXPECT_EQ(nullptr, list.pop());
}

TEST(DoubleLinkedListTest, WalksFromTheHeadAndResumesWhereItStopped)
{
    DoubleLinkedList list;
    Timer p('P'), q('Q'), r('R');
    list.add(&p);
    list.add(&q);
    list.add(&r);
    EXPECT_EQ(&r, list.head());
    EXPECT_EQ("RQP", names(list.begin(), list));
    EXPECT_EQ(&r, list.begin());
    EXPECT_EQ(&q, list.next());
    // The cursor rests on Q, so begin() starts there, and the walk wraps from P to the head R
    // before it stops.
    EXPECT_EQ("QPR", names(list.begin(), list));
    list.remove(&p);
    list.remove(&q);
    list.remove(&r);
}

TEST(DoubleLinkedListTest, RemovingTheCursorItemMovesTheCursorOn)
{
    DoubleLinkedList list;
    Timer p('P'), q('Q'), r('R');
    list.add(&p);
    list.add(&q);
    list.add(&r);
    list.begin();
    list.next();  // cursor on Q
    // The cursor can't stay on an item that leaves, so it moves to the one after it, P.
    list.remove(&q);
    EXPECT_EQ(&p, list.begin());
    EXPECT_EQ(2u, list.size());
    list.remove(&p);  // cursor wraps to the head
    EXPECT_EQ(&r, list.begin());
    list.remove(&r);
}

TEST(DoubleLinkedListTest, RemovingAnUnlistedItemIsTracedAndChangesNothing)
{
    z2test::LogCapture capture;
    DoubleLinkedList list;
    Timer p('P'), stranger('S');
    list.add(&p);
    // The stranger belongs to no list, so the size must not drop for it.
    list.remove(&stranger);
    EXPECT_EQ(1u, list.size());
    EXPECT_EQ((std::vector<std::string>{"the node is not in the list"}),
              capture.texts("DoubleLinkedList", "remove"));
    EXPECT_TRUE(list.exists(&p));
    list.remove(&p);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(nullptr, list.head());
    EXPECT_EQ(nullptr, list.begin());
    EXPECT_EQ(nullptr, list.next());
    EXPECT_FALSE(list.exists(&p));
}

TEST(LinkedListTest, DestroyingLinkedItemsOrNonEmptyListsIsTraced)
{
    z2test::LogCapture capture;
    {
        Timer p('P');
        DoubleLinkedList list;
        Timer q('Q');
        list.add(&p);
        list.add(&q);
        // q goes first (linked to p), then the list, then p (linked back)
    }
    {
        // Locals go in reverse order: b, the list, then a. Being last, b has no next item and
        // passes unnoticed, while a still points to b, hence a single trace.
        Node a('A');
        SimpleLinkedList list;
        Node b('B');
        list.push(&a);
        list.push(&b);
    }
    EXPECT_EQ((std::vector<std::string>{"the node is not removed from the list",
                                        "the node is not removed from the list"}),
              capture.texts("DoubleLinkedList.Item", "~Item"));
    EXPECT_EQ((std::vector<std::string>{"the list is not empty"}),
              capture.texts("DoubleLinkedList", "~DoubleLinkedList"));
    EXPECT_EQ((std::vector<std::string>{"the node is not removed from the list"}),
              capture.texts("SimpleLinkedList.Item", "~Item"));
}

}  // namespace
}  // namespace z2iveroded
