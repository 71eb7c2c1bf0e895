/*
 * Checks the order in which a priority list hands out its items, and the waiting, time-out and
 * quit behaviour of the bounded queue that passes such items between threads. Items are linked in
 * by pointer and stay owned by the test, so each has to be popped before it is destroyed, or the
 * destructors log it. The list tests read order and raised priorities straight from the items. The
 * queue tests pass nomutex throughout, first from a single thread, then with several threads
 * blocked or competing on one queue.
 */
#include "libs/base/priofifo.h"
#include "libs/base/priolist.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

// The default name lets a vector build thousands of these at once.
struct Event : PrioList::Item {
    explicit Event(char n = '?') : name(n) {}
    char name;
};

char nameOf(PrioList::Item* item)
{
    return item == nullptr ? '-' : static_cast<Event*>(item)->name;
}

// Popping until empty also unlinks the items, so their destructors find nothing to log.
std::string drain(PrioList& list)
{
    std::string order;
    while (!list.empty()) {
        order += nameOf(list.pop());
    }
    return order;
}

// c at 200 passes both items at 128 and lifts each by one, to 129; a and b keep their order behind
// it. An urgent item takes no priority and still goes ahead of the 200.
TEST(PrioList, HigherPriorityOvertakesAndAgesWhatItPasses)
{
    PrioList list;
    Event a('A'), b('B'), c('C'), d('D');
    list.push(&a, 128);
    list.push(&b, 128);
    list.push(&c, 200);
    EXPECT_EQ(129, a.m_priority);
    EXPECT_EQ(129, b.m_priority);
    EXPECT_EQ(200, c.m_priority);
    list.urgent(&d);
    EXPECT_EQ(4u, list.size());
    EXPECT_EQ(&d, list.front());
    EXPECT_EQ("DCAB", drain(list));
    EXPECT_EQ(nullptr, list.front());
}

TEST(PrioList, LowerPriorityGoesToTheBackRaisingNothing)
{
    PrioList list;
    Event a('A'), b('B'), c('C');
    list.push(&a, 128);
    list.push(&b, 50);
    list.push(&c, 10);
    EXPECT_EQ(128, a.m_priority);
    EXPECT_EQ(50, b.m_priority);
    EXPECT_EQ("ABC", drain(list));
}

// Only a strictly higher priority overtakes, so a tie goes behind the items already there.
TEST(PrioList, EqualPrioritiesLeaveInPushOrder)
{
    PrioList list;
    Event items[] = {Event('a'), Event('b'), Event('c'), Event('d')};
    for (Event& e : items) {
        list.push(&e, 7);
    }
    EXPECT_EQ("abcd", drain(list));
}

// A newcomer ages only the items it overtakes, and never beyond its own
// priority: 255 pushed behind a 254 lifts it to 255, not past.
TEST(PrioList, AgingStopsAtTheNewcomersPriority)
{
    PrioList list;
    Event a('A'), b('B'), c('C');
    list.push(&a, 254);
    list.push(&b, 100);
    list.push(&c, 255);
    // a now equals c at 255 but was passed before the tie, so c still leaves first.
    EXPECT_EQ(255, a.m_priority);
    EXPECT_EQ(101, b.m_priority);
    EXPECT_EQ("CAB", drain(list));
}

TEST(PrioList, TracesAListOrItemDestroyedWhileLinked)
{
    z2test::LogCapture capture;
    {
        Event a('A'), b('B');
        {
            // The inner scope ends the list while both items are linked. Then b, declared later,
            // is destroyed before a.
            PrioList list;
            list.push(&a, 1);
            list.push(&b, 1);
        }
        EXPECT_EQ(std::vector<std::string>{"the list is not empty"},
                  capture.texts("PrioList", "~PrioList"));
    }
    // a still pointed at b when it went.
    EXPECT_EQ(std::vector<std::string>{"the node is not removed from the list"},
              capture.texts("PrioList.Item", "~Item"));
}

TEST(PrioFifo, PopsByPriority)
{
    PrioFifo fifo(10);
    Event low('l'), high('h');
    EXPECT_TRUE(fifo.push(&low, 1, 0, nomutex));
    fifo.push(&high, 9, nomutex);
    EXPECT_EQ(2u, fifo.size());
    EXPECT_EQ('h', nameOf(fifo.pop(nomutex)));
    EXPECT_EQ('l', nameOf(fifo.pop(0, nullptr, nomutex)));
    EXPECT_TRUE(fifo.empty());
}

TEST(PrioFifo, FullQueueRefusesAfterItsTimeOut)
{
    PrioFifo fifo(1);
    Event a('a'), b('b');
    EXPECT_TRUE(fifo.push(&a, 1, 0, nomutex));
    EXPECT_FALSE(fifo.push(&b, 1, 0, nomutex));
    EXPECT_FALSE(fifo.push(&b, 1, 30, nomutex));
    EXPECT_EQ(1u, fifo.length());
    EXPECT_EQ(1u, fifo.limit());
    // Declared after the queue, a is destroyed before it, so it must be taken out first.
    fifo.pop(nomutex);
}

TEST(PrioFifo, AfterQuitPushFailsQueuedItemsStillPopThenPopsGiveNothing)
{
    PrioFifo fifo(4);
    Event a('a'), b('b'), fallback('f');
    fifo.push(&a, 1, nomutex);
    fifo.quit();
    // One of four places is taken, so the refusal comes from quit and not from a full queue.
    EXPECT_FALSE(fifo.push(&b, 1, 1000, nomutex));
    fifo.push(&b, 1, nomutex);
    EXPECT_EQ(1u, fifo.size());
    EXPECT_EQ('a', nameOf(fifo.pop(nomutex)));
    EXPECT_EQ(nullptr, fifo.pop(nomutex));
    // Even after quit, a timed pop on an empty queue waits its time before giving the fallback.
    // The bound of 40 ms leaves some slack under the 50 asked for.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(&fallback, fifo.pop(50, &fallback, nomutex));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(PrioFifo, QuitWakesWaitingPoppersAndPushers)
{
    PrioFifo empty(1);
    PrioFifo full(1);
    Event a('a'), b('b'), fallback('f');
    full.push(&a, 1, nomutex);
    std::atomic<int> done(0);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        EXPECT_EQ(nullptr, empty.pop(nomutex));
        ++done;
    });
    threads.emplace_back([&] {
        EXPECT_EQ(&fallback, empty.pop(60000, &fallback, nomutex));
        ++done;
    });
    threads.emplace_back([&] {
        EXPECT_FALSE(full.push(&b, 1, 60000, nomutex));
        ++done;
    });
    threads.emplace_back([&] {
        full.push(&b, 1, nomutex);
        ++done;
    });
    // Gives the four threads time to block: two on the empty queue, two on the full one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(0, done.load());
    empty.quit();
    full.quit();
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(4, done.load());
    // Neither waiting push got b in; quit ended both waits with a still the only item.
    EXPECT_EQ(1u, full.size());
    EXPECT_EQ('a', nameOf(full.pop(nomutex)));
}

TEST(PrioFifo, ManyThreadsPassEveryItemExactlyOnce)
{
    const int kItems = 3000;
    PrioFifo fifo(8);
    std::vector<Event> events(kItems);
    std::vector<std::atomic<int>> seen(kItems);
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            fifo.push(&events[i], static_cast<unsigned char>(i % 256), nomutex);
        }
    });
    std::atomic<int> popped(0);
    std::vector<std::thread> consumers;
    for (int c = 0; c < 2; ++c) {
        consumers.emplace_back([&] {
            while (popped < kItems) {
                // The time-out lets a consumer look at the count again when the other one took the
                // last item; nothing calls quit here, so an untimed pop would wait forever.
                PrioList::Item* item = fifo.pop(50, nullptr, nomutex);
                if (item != nullptr) {
                    // The items lie in one vector, so the pointer difference is the index of the
                    // item's counter.
                    ++seen[static_cast<Event*>(item) - events.data()];
                    ++popped;
                }
            }
        });
    }
    producer.join();
    for (auto& t : consumers) {
        t.join();
    }
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(1, seen[i].load()) << i;
    }
}

}  // namespace
}  // namespace z2iveroded
