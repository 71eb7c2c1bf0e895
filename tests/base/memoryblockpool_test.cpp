/*
 * Exercises a pool that recycles memory blocks by capacity, and the counted pointers that hold
 * such blocks. A request is rounded up to a multiple of 64; up to 8192 each multiple has one slot,
 * which keeps the block returned last for the next request of that size. The pool tests compare
 * addresses to see reuse, and CountingBlock counts deletions. Two later tests go through the
 * global pool, where the last gc::Pointer to let go takes the place of a destroy call.
 */
#include "libs/base/gcpointer.h"
#include "libs/base/memoryblock.h"
#include "libs/base/memoryblockpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace {

// A block that counts its deletions, to see what the pool frees.
struct CountingBlock : MemoryBlock {
    // Only a reference to the caller's counter is kept, so the int must outlive the block, even
    // one still cached when its pool is destroyed. The tests therefore declare freed ahead of the
    // pool.
    CountingBlock(unsigned int capacity, int& freed) : MemoryBlock(capacity), m_freed(freed) {}
    ~CountingBlock() override { ++m_freed; }
    int& m_freed;
};

// Most cases use a pool of their own, so that nothing else in the process
// touches its slots.
TEST(MemoryBlockPool, RequestsRoundUpToTheirSizeClass)
{
    struct Case {
        unsigned int request;
        unsigned int capacity;
    };
    const Case cases[] = {{1, 64}, {64, 64}, {65, 128}, {128, 128}, {8192, 8192}, {8193, 8256}};
    MemoryBlockPool pool;
    for (const Case& c : cases) {
        MemoryBlock* block = pool.create(c.request);
        EXPECT_EQ(c.capacity, block->length()) << c.request;
        pool.destroy(block);
    }
}

TEST(MemoryBlockPool, RequestsOfOneSizeClassShareASlot)
{
    struct Case {
        unsigned int returned;
        unsigned int requested;
    };
    const Case cases[] = {{64, 1}, {1, 64}, {65, 128}, {128, 65}, {8129, 8192}, {8192, 8192}};
    for (const Case& c : cases) {
        MemoryBlockPool pool;
        MemoryBlock* block = pool.create(c.returned);
        pool.destroy(block);
        // This create also takes the block back out of its slot, so the destroy below returns it
        // once and not twice.
        EXPECT_EQ(block, pool.create(c.requested)) << c.returned << " then " << c.requested;
        pool.destroy(block);
    }
}

TEST(MemoryBlockPool, OtherSizeClassesDoNotTakeACachedBlock)
{
    MemoryBlockPool pool;
    MemoryBlock* small = pool.create(64);
    pool.destroy(small);
    MemoryBlock* larger = pool.create(65);
    EXPECT_NE(small, larger);
    EXPECT_EQ(small, pool.create(64));
    pool.destroy(larger);
    pool.destroy(small);
}

TEST(MemoryBlockPool, KeepsTheBlockReturnedLastAndFreesTheOther)
{
    int freed = 0;
    MemoryBlockPool pool;
    auto* first = new CountingBlock(64, freed);
    auto* second = new CountingBlock(64, freed);
    pool.destroy(first);
    EXPECT_EQ(0, freed);
    // The slot for 64 is occupied by first, so putting second in it deletes first: freed goes from
    // 0 to 1. From here on first is only an address and must not be dereferenced.
    pool.destroy(second);
    EXPECT_EQ(1, freed);
    EXPECT_EQ(second, pool.create(64));
    MemoryBlock* fresh = pool.create(64);
    EXPECT_NE(second, fresh);
    EXPECT_NE(static_cast<MemoryBlock*>(first), fresh);
    // create took second out of its slot, so the test owns it and may delete it directly.
    delete second;
    pool.destroy(fresh);
}

TEST(MemoryBlockPool, FreesBlocksOutsideTheSizeClasses)
{
    // Only multiples of 64 from 64 to 8192 have a slot. 10, 63, 100, 8200 and 100000 are no
    // multiples, and 8256 is 129 * 64, one step above the largest.
    const unsigned int capacities[] = {0, 10, 63, 100, 8200, 8256, 100000};
    for (unsigned int capacity : capacities) {
        int freed = 0;
        MemoryBlockPool pool;
        pool.destroy(new CountingBlock(capacity, freed));
        EXPECT_EQ(1, freed) << capacity;
    }
}

TEST(MemoryBlockPool, DestructorFreesEveryCachedBlock)
{
    int freed = 0;
    {
        MemoryBlockPool pool;
        // Three different size classes, so no block pushes another out and freed stays 0 until the
        // pool goes.
        pool.destroy(new CountingBlock(64, freed));
        pool.destroy(new CountingBlock(4096, freed));
        pool.destroy(new CountingBlock(8192, freed));
        EXPECT_EQ(0, freed);
    }
    EXPECT_EQ(3, freed);
}

TEST(MemoryBlockPool, ReusedBlockStillHoldsItsBytes)
{
    MemoryBlockPool pool;
    MemoryBlock* block = pool.create(10);
    std::memcpy(block->array(), "previous", 8);
    pool.destroy(block);
    // 10 and 30 both round up to 64. The pool does not clear a block on reuse, so a caller must
    // fill the bytes before reading them.
    MemoryBlock* again = pool.create(30);
    ASSERT_EQ(block, again);
    EXPECT_EQ(0, std::memcmp(again->array(), "previous", 8));
    pool.destroy(again);
}

TEST(MemoryBlockPool, GrownBlockIsCachedUnderItsNewCapacity)
{
    MemoryBlockPool pool;
    MemoryBlock* block = pool.create(64);
    std::memcpy(block->array(), "kept", 4);
    // 100 rounds up to 128, and the bytes held so far are kept. The later resize(50) is below the
    // capacity, so it neither shrinks the block nor moves its bytes: length() is the capacity, not
    // the size last asked for.
    block->resize(100);
    EXPECT_EQ(128u, block->length());
    EXPECT_EQ(0, std::memcmp(block->array(), "kept", 4));
    unsigned char* bytes = block->array();
    block->resize(50);
    EXPECT_EQ(128u, block->length());
    EXPECT_EQ(bytes, block->array());
    pool.destroy(block);
    // The slot follows the capacity at the time of return: the block was created for 64 but now
    // answers a request for 128.
    EXPECT_EQ(block, pool.create(128));
    pool.destroy(block);
}

TEST(MemoryBlockPool, ComputeSize)
{
    struct Case {
        unsigned int n;
        unsigned int size;
    };
    const Case cases[] = {{0, 0}, {1, 64}, {64, 64}, {65, 128}, {8193, 8256}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.size, MemoryBlockPool::computeSize(c.n)) << c.n;
    }
}

TEST(MemoryBlockPool, EmptyRequestIsRefused)
{
    MemoryBlockPool pool;
    // computeSize(0) is 0, and create stops the process on it. EXPECT_DEATH runs the statement in
    // a child process and matches the text on its stderr.
    EXPECT_DEATH(pool.destroy(pool.create(0)), "Assertion failed: upperSize ");
}

TEST(MemoryBlockPool, ConcurrentCallersNeverGetTheSameBlock)
{
    MemoryBlockPool pool;
    std::vector<std::thread> threads;
    // One element per thread, sized before the threads start, so no two threads write the same int
    // and no lock is needed. The counts are read only after the joins.
    std::vector<int> clashes(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, &clashes, t] {
            const unsigned char mark = static_cast<unsigned char>('A' + t);
            for (int i = 0; i < 5000; ++i) {
                // Alternates between 64 and 128, so the four threads compete for two slots. A
                // block handed to two threads at once could be overwritten with the other's mark
                // between the memset and the check, which raises clashes[t].
                MemoryBlock* block = pool.create(64 + (i % 2) * 64);
                std::memset(block->array(), mark, 64);
                for (unsigned int k = 0; k < 64; ++k) {
                    clashes[t] += block->array()[k] != mark;
                }
                pool.destroy(block);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(4, 0), clashes);
}

TEST(MemoryBlock, FreeSpaceBehindContent)
{
    MemoryBlock block(64);
    const unsigned char* first = block.array();
    struct Case {
        const char* name;
        const unsigned char* start;
        unsigned int length;
        unsigned int free;
    };
    // Free space is the capacity minus the end of the content: 64 - (10 + 20) = 34. Content that
    // ends past the block (60 + 10 = 70) or starts before it gives 0, not a wrapped unsigned
    // number.
    const Case cases[] = {
        {"10 from the start", first, 10, 54},
        {"full block", first, 64, 0},
        {"20 from offset 10", first + 10, 20, 34},
        {"past the end", first + 60, 10, 0},
        {"before the block", first - 1, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.free, block.getFreeSpace(c.start, c.length)) << c.name;
    }
}

// The global pool: a block released through its last gc::Pointer goes back
// to its slot.
TEST(MemoryBlock, LastReleaseReturnsTheBlockToTheGlobalPool)
{
    MemoryBlock* block = memoryBlockPool.create(3000);
    EXPECT_STREQ("MemoryBlock", block->getClassName());
    {
        gc::Pointer<MemoryBlock> first(block);
        EXPECT_EQ(1, block->gcRef());
        gc::Pointer<MemoryBlock> second(first);
        gc::Pointer<const MemoryBlock> readOnly(second);
        gc::Pointer<MemoryBlock> assigned;
        assigned = second;
        EXPECT_EQ(4, block->gcRef());
        second.clear();
        EXPECT_EQ(3, block->gcRef());
    }
    // Reading the count after the last release works only because the block is cached: 3000 rounds
    // up to 3008, within the pool's sizes. A block too large for a slot would be deleted by now.
    EXPECT_EQ(0, block->gcRef());
    gc::Pointer<MemoryBlock> again(memoryBlockPool.create(3000));
    EXPECT_EQ(block, again.uget());
}

// Whether a weak reference (gcAddRef(true)) can be asked of a T.
template <class T, class = void>
struct TakesWeakReference : std::false_type {
};
// Chosen only if the call in decltype compiles for a const T; otherwise substitution fails quietly
// and the primary template answers false.
template <class T>
struct TakesWeakReference<T, std::void_t<decltype(std::declval<const T&>().gcAddRef(true))>>
    : std::true_type {
};

struct Plain : gc::ObjectDelete {
    const char* getClassName() const override { return "Plain"; }
};

// A block counts by rules of its own, which hold only while nothing takes a
// weak reference to it or counts it as a plain gc::Object through a base:
// neither compiles. Plain shows that the detection sees what does compile.
static_assert(TakesWeakReference<Plain>::value, "an ordinary object takes weak references");
static_assert(!TakesWeakReference<MemoryBlock>::value, "a block takes no weak reference");
static_assert(!TakesWeakReference<CountingBlock>::value, "nor does a derived block");
static_assert(!std::is_convertible<MemoryBlock*, const gc::Object*>::value,
              "a block is not a plain gc::Object to anybody but itself");
static_assert(std::is_constructible<gc::Pointer<gc::ObjectDelete>, gc::Pointer<Plain>>::value,
              "a Pointer to a base takes an ordinary object");
static_assert(!std::is_constructible<gc::Pointer<gc::ObjectDelete>, gc::Pointer<MemoryBlock>>::value,
              "a Pointer to a base does not take a block");
static_assert(!std::is_constructible<gc::Pointer<gc::ObjectDelete>, MemoryBlock*>::value,
              "nor a raw block");
static_assert(std::is_same<gc::CountingOf<const CountingBlock>, MemoryBlock::Counting>::value,
              "a derived or const block counts as a block");

// A Pointer made from a raw block adopts it. Adopting a block that a Pointer
// holds already would lose a count, and the block would go back to the pool
// while still held: every form of it stops the process.
TEST(MemoryBlockDeathTest, AdoptingAHeldBlockStopsTheProcess)
{
    struct Form {
        const char* name;
        void (*adoptAgain)(MemoryBlock*);
    };
    const Form forms[] = {
        {"constructor", [](MemoryBlock* block) { gc::Pointer<MemoryBlock> again(block); }},
        {"operator=(T*)",
         [](MemoryBlock* block) {
             gc::Pointer<MemoryBlock> again;
             again = block;
         }},
        {"operator=(T&)",
         [](MemoryBlock* block) {
             gc::Pointer<MemoryBlock> again;
             again = *block;
         }},
        {"set", [](MemoryBlock* block) { gc::Pointer<MemoryBlock>().set(block); }},
    };
    for (const Form& form : forms) {
        // held keeps the count at 1 while adoptAgain runs. The four forms must end in the same
        // assertion; the pattern is a regular expression, hence the escaped parentheses and the
        // open line number.
        EXPECT_DEATH(
            {
                gc::Pointer<MemoryBlock> held(memoryBlockPool.create(64));
                form.adoptAgain(held.uget());
            },
            "Assertion failed: gcRef\\(\\) == 0 \\(adopt, memoryblock.h:[0-9]+\\)")
            << form.name;
    }
}

// Holders on several threads, the last of them on a worker: the block goes
// exactly once (it is too large for the pool, so it is deleted).
TEST(MemoryBlock, SharedAcrossThreadsIsDestroyedOnceByTheLastRelease)
{
    int freed = 0;
    gc::Pointer<CountingBlock> shared(new CountingBlock(10000, freed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([held = shared] {
            for (int i = 0; i < 20000; ++i) {
                gc::Pointer<CountingBlock> copy(held);
                gc::Pointer<CountingBlock> other;
                other = copy;
            }
        });
    }
    // Dropped before the joins, so that a worker can be the last holder. freed is a plain int;
    // only the joins make a worker's increment visible here.
    shared.clear();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1, freed);
}

}  // namespace
}  // namespace z2iveroded
