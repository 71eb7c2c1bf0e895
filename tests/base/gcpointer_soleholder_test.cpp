// A holder that finds itself the only one writes into the shared block in
// place. When the other holder let go on another thread just before, its
// reads of the block must happen before those writes, which only the
// sole-holder check's acquire load of the count provides here: under
// ThreadSanitizer these cases report a data race when that load is relaxed.
#include "libs/base/array.h"
#include "libs/base/memory.h"
#include "libs/base/string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

constexpr int rounds = 10000;

template <class V>
struct InPlaceEdit {
    const char* name;
    V (*make)();
    // Reads every byte or item; the result depends only on the content.
    long (*read)(const V&);
    void (*edit)(V&);
    // The storage under the content: the same after an edit made in place.
    const void* (*storage)(const V&);
};

// Each round this thread makes a value and hands a copy to a reader, which
// reads it and drops the copy, then says so with a relaxed store: that
// orders nothing, so only the count orders the reader's reads before this
// thread's edit, which follows once it has seen the store.
template <class V>
void expectEditsInPlaceAfterTheCopyIsDropped(const InPlaceEdit<V>& c)
{
    std::vector<V> handed(rounds);
    std::atomic<int> ready(-1);
    std::atomic<int> dropped(-1);
    long readTotal = 0;
    std::thread reader([&] {
        for (int round = 0; round < rounds; ++round) {
            while (ready.load(std::memory_order_acquire) < round) {
                std::this_thread::yield();
            }
            readTotal += c.read(handed[round]);
            handed[round] = V();
            dropped.store(round, std::memory_order_relaxed);
        }
    });
    int inPlace = 0;
    for (int round = 0; round < rounds; ++round) {
        V value = c.make();
        handed[round] = value;
        ready.store(round, std::memory_order_release);
        while (dropped.load(std::memory_order_relaxed) < round) {
            std::this_thread::yield();
        }
        const void* before = c.storage(value);
        c.edit(value);
        inPlace += c.storage(value) == before ? 1 : 0;
    }
    reader.join();
    EXPECT_EQ(rounds * c.read(c.make()), readTotal) << c.name << ": the reader saw an edit";
    EXPECT_EQ(rounds, inPlace) << c.name << ": edits made on a private copy";
}

// Reads the bytes in one copy, which ThreadSanitizer records for whole
// words: a later write to any of them finds the read there.
long sum(const char* bytes, unsigned int n)
{
    char copied[256];
    std::memcpy(copied, bytes, n);
    long total = 0;
    for (unsigned int i = 0; i < n; ++i) {
        total += copied[i];
    }
    return total;
}

TEST(SoleHolder, StringEditsInPlaceOnceTheOtherThreadDroppedItsCopy)
{
    auto make = [] { return copy("shared between two threads"); };
    auto storage = [](const String& s) -> const void* { return s.block().uget(); };
    const InPlaceEdit<String> edits[] = {
        {"setAt", make, [](const String& s) { return sum(s.array(), s.length()); },
         [](String& s) { s.setAt(0, 'S'); }, storage},
        // The terminator that str() reads is where an append writes.
        {"append", make, [](const String& s) { return sum(s.str(), s.length() + 1); },
         [](String& s) { s.append('!'); }, storage},
    };
    for (const auto& edit : edits) {
        expectEditsInPlaceAfterTheCopyIsDropped(edit);
    }
}

TEST(SoleHolder, MemoryEditsInPlaceOnceTheOtherThreadDroppedItsCopy)
{
    // A full block: the append grows it (realloc) in place.
    auto make = [] {
        Memory m;
        m.append(127, static_cast<unsigned char>('m'));
        return m;
    };
    auto read = [](const Memory& m) {
        return sum(reinterpret_cast<const char*>(m.array()), m.length());
    };
    auto storage = [](const Memory& m) -> const void* { return m.block().uget(); };
    const InPlaceEdit<Memory> edits[] = {
        {"setAt", make, read, [](Memory& m) { m.setAt(0, 'S'); }, storage},
        {"append", make, read, [](Memory& m) { m.append(static_cast<unsigned char>('!')); }, storage},
    };
    for (const auto& edit : edits) {
        expectEditsInPlaceAfterTheCopyIsDropped(edit);
    }
}

TEST(SoleHolder, ArrayAddsInPlaceOnceTheOtherThreadDroppedItsCopy)
{
    using Numbers = Array<int, NoMutex>;
    const InPlaceEdit<Numbers> add = {
        "add",
        // Nine items leave room for a tenth without growing.
        [] {
            Numbers numbers;
            for (int i = 1; i <= 9; ++i) {
                numbers.add(i);
            }
            return numbers;
        },
        [](const Numbers& numbers) {
            long total = 0;
            for (int n : numbers) {
                total += n;
            }
            return total;
        },
        [](Numbers& numbers) { numbers.add(10); },
        [](const Numbers& numbers) -> const void* { return &*numbers.begin(); },
    };
    expectEditsInPlaceAfterTheCopyIsDropped(add);
}

}  // namespace
}  // namespace z2iveroded
