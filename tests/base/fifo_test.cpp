/*
 * Checks the linked queues: bounded and unbounded ones, those that recycle their items, and TFifo,
 * which stores values. The plain queues link the caller's own nodes and don't own them, so tests
 * keep the nodes alive while queued. Most calls pass nomutex, as the caller holds no lock; one
 * test passes a real lock to check that a waiting pop gives it up. Where threads take part, long
 * time-outs just keep a failure from hanging.
 */
#include "libs/base/cachefifo.h"
#include "libs/base/fifo.h"
#include "libs/base/memory.h"
#include "libs/base/mutex.h"
#include "libs/base/string.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

struct Node : SimpleLinkedList::Item {
    explicit Node(int v = 0) : value(v) {}
    int value;
};

// A null item reads as -1, so a pop that timed out fails a comparison with a number and doesn't
// crash the test.
int valueOf(SimpleLinkedList::Item* item)
{
    return item == nullptr ? -1 : static_cast<Node*>(item)->value;
}

using Clock = std::chrono::steady_clock;

TEST(Fifo, PopsInPushOrder)
{
    Fifo fifo(10);
    Node a(1), b(2), c(3);
    fifo.push(&a, nomutex);
    EXPECT_TRUE(fifo.push(&b, 0, nomutex));
    fifo.push(&c, nomutex);
    EXPECT_EQ(3u, fifo.size());
    EXPECT_EQ(1, valueOf(fifo.pop(nomutex)));
    EXPECT_EQ(2, valueOf(fifo.pop(0, nullptr, nomutex)));
    EXPECT_EQ(3, valueOf(fifo.pop(nomutex)));
    EXPECT_TRUE(fifo.empty());
}

TEST(Fifo, FullQueueRefusesAnInstantPushWithoutALogLine)
{
    z2test::LogCapture capture;
    Fifo fifo(2);
    Node a, b, c;
    fifo.push(&a, nomutex);
    fifo.push(&b, nomutex);
    EXPECT_FALSE(fifo.push(&c, 0, nomutex));
    // A time-out of 0 asks without waiting, and neither call leaves a trace, unlike the timed push
    // in the next test.
    EXPECT_FALSE(fifo.waitpush(0, nomutex));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(2u, fifo.size());
    // The nodes are destroyed before the queue, being declared after it, so they are taken out
    // first and it isn't left linking dead nodes.
    fifo.pop(nomutex);
    fifo.pop(nomutex);
}

TEST(Fifo, TimedPushOnAFullQueueTracesOnceAndGivesUpAfterItsTimeOut)
{
    z2test::LogCapture capture;
    Fifo fifo(2);
    Node a, b, c;
    fifo.push(&a, nomutex);
    fifo.push(&b, nomutex);
    auto start = Clock::now();
    EXPECT_FALSE(fifo.push(&c, 100, nomutex));
    // Asks for 90 ms where the time-out is 100, leaving room for differences between clocks.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
    auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(LOG_TRACE, lines[0].category);
    EXPECT_EQ("Fifo", lines[0].className);
    EXPECT_EQ("push", lines[0].method);
    EXPECT_EQ("size: 2", lines[0].text);
    fifo.pop(nomutex);
    fifo.pop(nomutex);
}

TEST(Fifo, LimitZeroNeverAcceptsAnItem)
{
    z2test::LogCapture capture;
    Fifo fifo(0);
    Node a;
    EXPECT_FALSE(fifo.push(&a, 0, nomutex));
    // With no room possible even an empty queue refuses, and the timed calls must end by their
    // time-out.
    EXPECT_FALSE(fifo.push(&a, 20, nomutex));
    EXPECT_FALSE(fifo.waitpush(20, nomutex));
    EXPECT_TRUE(fifo.empty());
    EXPECT_EQ(0u, fifo.limit());
}

TEST(Fifo, TimedPopOnAnEmptyQueueGivesTheDefault)
{
    Fifo fifo(1);
    FifoNoBlockPush noBlock;
    Node fallback(42);
    EXPECT_EQ(&fallback, fifo.pop(0, &fallback, nomutex));
    EXPECT_EQ(&fallback, noBlock.pop(0, &fallback, nomutex));
    EXPECT_EQ(nullptr, fifo.pop(30, nullptr, nomutex));
    EXPECT_FALSE(fifo.waitpop(0, nomutex));
    EXPECT_FALSE(noBlock.waitpop(30, nomutex));
}

TEST(Fifo, BlockedPopWakesOnAPushFromAnotherThread)
{
    Fifo fifo(1);
    Node a(7);
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fifo.push(&a, nomutex);
    });
    EXPECT_TRUE(fifo.waitpop(10000, nomutex));
    // waitpop() just reports that an item is there and leaves it queued, so this pop still finds
    // it.
    EXPECT_EQ(7, valueOf(fifo.pop(10000, nullptr, nomutex)));
    pusher.join();
}

TEST(Fifo, UntimedPushWaitsForRoomTracingTheSize)
{
    z2test::LogCapture capture;
    Fifo fifo(1);
    Node a(1), b(2);
    fifo.push(&a, nomutex);
    std::atomic<bool> pushed(false);
    std::thread pusher([&] {
        fifo.push(&b, nomutex);
        pushed = true;
    });
    // The pusher traces before it waits: once the line is there it waits.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (capture.texts("Fifo", "push2").empty() && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(pushed);
    // Taking the first node makes the room the pusher waits for. The second node may not be linked
    // yet, so the next pop is given time to wait for it.
    EXPECT_EQ(1, valueOf(fifo.pop(nomutex)));
    EXPECT_EQ(2, valueOf(fifo.pop(10000, nullptr, nomutex)));
    pusher.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(std::vector<std::string>{"size: 1"}, capture.texts("Fifo", "push2"));
}

TEST(Fifo, WaitPushTellsWhenRoomComes)
{
    Fifo fifo(1);
    Node a;
    fifo.push(&a, nomutex);
    std::thread popper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fifo.pop(nomutex);
    });
    EXPECT_TRUE(fifo.waitpush(10000, nomutex));
    popper.join();
    // waitpush() reports room but adds nothing, so the queue is still empty after the popper took
    // its node.
    EXPECT_TRUE(fifo.empty());
}

bool heldElsewhere(IMutex& lock)
{
    bool held = false;
    // Tries from a separate thread, because an attempt by the thread that holds the lock might
    // succeed if the lock is recursive. A lock obtained here is given back at once.
    std::thread([&] {
        held = !lock.tryLock();
        if (!held) {
            lock.unlock();
        }
    }).join();
    return held;
}

// A pop waiting with its caller's lock gives that lock up while it waits and
// holds it again when it returns. Another thread may take the lock, push and
// use the queue again while still holding it: the woken pop must not sit on
// the queue's lock while it waits for the caller's lock.
TEST(Fifo, WaitReleasesTheCallersLockAndTakesItBackWithoutDeadlock)
{
    Fifo fifo(4);
    Mutex lock;
    Node a(1);
    std::atomic<bool> heldAfterPop(false);
    std::atomic<bool> entering(false);
    std::thread popper([&] {
        TSynchronize<IMutex> held(lock);
        // Set while the lock is already held, so the main thread, which goes on after seeing it,
        // can get the lock only when pop() gives it up.
        entering = true;
        EXPECT_EQ(1, valueOf(fifo.pop(10000, nullptr, lock)));
        heldAfterPop = heldElsewhere(lock);
    });
    while (!entering) {
        std::this_thread::yield();
    }
    // Only the waiting pop lets us have the lock.
    {
        TSynchronize<IMutex> held(lock);
        fifo.push(&a, nomutex);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The push has woken the popper, but it can't return without the caller's lock, held here.
        // So the item is still counted, and size() must get through although the popper is
        // waiting.
        EXPECT_EQ(1u, fifo.size());
    }
    popper.join();
    EXPECT_TRUE(heldAfterPop);
    EXPECT_TRUE(fifo.empty());
}

TEST(FifoNoBlockPush, PushNeverBlocksAndPopsInOrder)
{
    FifoNoBlockPush fifo;
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < 1000; ++i) {
        nodes.emplace_back(new Node(i));
        fifo.push(nodes.back().get());
    }
    EXPECT_EQ(1000u, fifo.length());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(i, valueOf(fifo.pop(nomutex)));
    }
    EXPECT_TRUE(fifo.empty());
}

// Producers and consumers on one bounded queue: every item arrives once.
TEST(Fifo, ManyThreadsPassEveryItemExactlyOnce)
{
    const int kProducers = 3;
    const int kPerProducer = 2000;
    Fifo fifo(16);
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < kProducers * kPerProducer; ++i) {
        nodes.emplace_back(new Node(i));
    }
    // One counter per node, starting at 0. A lost item would leave 0 and one handed out twice
    // would give 2.
    std::vector<std::atomic<int>> seen(nodes.size());
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // Each producer has its own range of nodes: producer 2 begins at 2 * 2000 = 4000.
                // No node is pushed twice, which matters because a node carries its own link.
                fifo.push(nodes[p * kPerProducer + i].get(), nomutex);
            }
        });
    }
    std::atomic<int> popped(0);
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            while (popped < kProducers * kPerProducer) {
                // The short time-out lets a consumer that finds the queue empty look at the total
                // again; an endless pop could hang after the other one took the last item.
                SimpleLinkedList::Item* item = fifo.pop(50, nullptr, nomutex);
                if (item != nullptr) {
                    ++seen[valueOf(item)];
                    ++popped;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(1, seen[i].load()) << i;
    }
}

// Counts factory calls; the tests that use it set it to 0 first, as it is shared between them.
int g_created = 0;

SimpleLinkedList::Item* createNode()
{
    ++g_created;
    return new Node(-5);
}

TEST(CacheFifo, GivenBackItemIsHandedOutAgainWithoutTheFactory)
{
    g_created = 0;
    CacheFifoNoBlockPush fifo(createNode);
    SimpleLinkedList::Item* first = fifo.create();
    EXPECT_EQ(1, g_created);
    fifo.push(first);
    SimpleLinkedList::Item* popped = fifo.pop(nomutex);
    EXPECT_EQ(first, popped);
    { CacheFifoNoBlockPush::AutoDestroy guard(fifo, popped); }
    // The guard gave the node back when its block ended, so create() returns the same address and
    // the factory count stays at 1. The cache is then empty, and the next create() has to call the
    // factory.
    EXPECT_EQ(first, fifo.create());
    EXPECT_EQ(1, g_created);
    SimpleLinkedList::Item* second = fifo.create();
    EXPECT_NE(first, second);
    EXPECT_EQ(2, g_created);
    // Both go back, so the destructor deletes them.
    fifo.destroy(first);
    fifo.destroy(second);
}

TEST(CacheFifo, BoundedVariantRecyclesAndKeepsItsLimit)
{
    g_created = 0;
    CacheFifo fifo(createNode, 1);
    SimpleLinkedList::Item* item = fifo.create();
    EXPECT_TRUE(fifo.push(item, 0, nomutex));
    // With a limit of 1, the node just pushed fills the queue.
    EXPECT_FALSE(fifo.waitpush(0, nomutex));
    EXPECT_EQ(1u, fifo.limit());
    { CacheFifo::AutoDestroy guard(fifo, fifo.pop(nomutex)); }
    EXPECT_EQ(item, fifo.create());
    EXPECT_EQ(1, g_created);
    fifo.destroy(item);
}

TEST(TFifo, CopiesValuesAndFreesThoseStillQueued)
{
    Memory original(String("payload"));
    // The clone has a block of its own with a count of 1, so each change in the count below comes
    // from the queue or from out.
    original = original.clone();
    ASSERT_EQ(1, original.block()->gcRef());
    {
        TFifo<Memory> fifo(8);
        for (int i = 0; i < 3; ++i) {
            fifo.push(original, nomutex);
        }
        // The original and three queued copies share one block, which makes 4. One copy goes to
        // out and two stay queued; when the block ends all three are released and the count is
        // back at 1.
        EXPECT_EQ(4, original.block()->gcRef());
        Memory out;
        ASSERT_TRUE(fifo.pop(out, 0, nomutex));
        EXPECT_EQ(7u, out.size());
        EXPECT_EQ(2u, fifo.size());
    }
    EXPECT_EQ(1, original.block()->gcRef());
}

TEST(TFifo, TimedPopLeavesTheOutputUntouchedOnTimeOut)
{
    TFifo<int> fifo(2);
    int out = 9;
    EXPECT_FALSE(fifo.pop(out, 20, nomutex));
    // The 9 set beforehand shows that a failed pop writes nothing to its output.
    EXPECT_EQ(9, out);
}

}  // namespace
}  // namespace z2iveroded
