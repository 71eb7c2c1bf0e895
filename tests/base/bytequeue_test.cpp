// The byte queue under the TLS layer's buffers: each case runs a few
// operations and checks the content, the allocation's size and whether the
// front was copied or stayed in place.
#include "libs/base/bytequeue.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

std::string content(const ByteQueue& queue)
{
    return std::string(reinterpret_cast<const char*>(queue.array()), queue.length());
}

// The pointer is borrowed from the string and holds only while that string lives unchanged.
const unsigned char* bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// One operation on the queue, and where the front of the content is after
// it, compared with before.
struct Step {
    enum Op { Append, Prepend, Drop, Take, RoomAndGrow };
    // Any stands where an address proves nothing or has no simple rule: the first bytes put into
    // an empty queue, a queue just emptied, and a prepend that moves the front backwards.
    enum Front {
        Any,
        Stays,     // the same address: nothing was copied
        Advances,  // by the bytes dropped or taken, in place
        Moves,     // the content was copied (to the start, or to a new allocation)
    };
    Op op;
    std::string text;  // appended, prepended, written into the room; a take's expected bytes
    unsigned int n;    // dropped, taken, the room asked for, grown by
    Front front;
};

// The steps run in order on one fresh queue. The front is checked after each step, content and
// capacity only once at the end.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string content;
    unsigned int capacity;
};

std::string filler(size_t n)
{
    return std::string(n, 'f');
}

// 262144 bytes, the largest allocation that survives emptying; the table tests exactly this size
// and one byte more.
const unsigned int kept = 256u << 10;

TEST(ByteQueue, OperationsKeepTheContentInOrderAndTheAllocationAsPromised)
{
    using S = Step;
    // The capacities follow from the steps. An append that grows takes the larger of twice the old
    // capacity and the size needed: 5 + 6 bytes give 11, 2 + 1 give 4. Moving to the start instead
    // needs a rest of at most half: 2 of 8 bytes move and the capacity stays 8, while 6 of 8 grow
    // it to 16. A prepend that copies ends at exactly the sum, 5 + 6 = 11, not at twice the old 6.
    const Case cases[] = {
        {"appends come out in order",
         {{S::Append, "hello", 0, S::Any}, {S::Append, " world", 0, S::Moves}, {S::Take, "hello", 5, S::Advances}},
         " world", 11},
        {"a take beyond the content takes what there is and keeps the allocation",
         {{S::Append, "abc", 0, S::Any}, {S::Take, "abc", 10, S::Any}, {S::Append, "de", 0, S::Stays}},
         "de", 3},
        {"a drop leaves the rest in place",
         {{S::Append, "abcdef", 0, S::Any}, {S::Drop, "", 2, S::Advances}},
         "cdef", 6},
        {"a back without room moves a rest of half or less to the start",
         {{S::Append, "abcdefgh", 0, S::Any}, {S::Drop, "", 6, S::Advances}, {S::Append, "xyz", 0, S::Moves}},
         "ghxyz", 8},
        {"a rest of more than half grows the allocation",
         {{S::Append, "abcdefgh", 0, S::Any}, {S::Drop, "", 2, S::Advances}, {S::Append, "xyz", 0, S::Moves}},
         "cdefghxyz", 16},
        {"growth at least doubles", {{S::Append, "ab", 0, S::Any}, {S::Append, "c", 0, S::Moves}}, "abc", 4},
        {"growth takes all that is asked for",
         {{S::Append, "ab", 0, S::Any}, {S::Append, "cdefg", 0, S::Moves}},
         "abcdefg", 7},
        {"an emptied queue keeps an allocation up to 256 KiB",
         {{S::Append, filler(kept), 0, S::Any}, {S::Drop, "", kept, S::Any}, {S::Append, "x", 0, S::Stays}},
         "x", kept},
        {"an emptied queue frees an allocation over 256 KiB",
         {{S::Append, filler(kept + 1), 0, S::Any}, {S::Drop, "", kept + 1, S::Any}},
         "", 0},
        {"a prepend fills the dropped front in place",
         {{S::Append, "xxworld", 0, S::Any}, {S::Drop, "", 2, S::Advances}, {S::Prepend, "hi", 0, S::Any}},
         "hiworld", 7},
        {"a prepend without room in front copies both",
         {{S::Append, "xworld", 0, S::Any}, {S::Drop, "", 1, S::Advances}, {S::Prepend, "hello ", 0, S::Moves}},
         "hello world", 11},
        {"a prepend to an empty queue", {{S::Prepend, "first", 0, S::Any}}, "first", 5},
        {"room is written in place and only what is grown counts",
         {{S::Append, "ab", 0, S::Any}, {S::RoomAndGrow, "cdef", 2, S::Moves}, {S::RoomAndGrow, "", 0, S::Stays}},
         "abcd", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteQueue queue;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            // Only compared later, never read: the step may free the allocation this points into.
            const unsigned char* before = queue.array();
            unsigned int advance = 0;
            switch (step.op) {
            case Step::Append:
                queue.append(bytes(step.text), static_cast<unsigned int>(step.text.size()));
                break;
            case Step::Prepend:
                queue.prepend(bytes(step.text), static_cast<unsigned int>(step.text.size()));
                break;
            case Step::Drop:
                queue.drop(step.n);
                advance = step.n;
                break;
            case Step::Take: {
                // The buffer has the size asked for and is then cut to the count returned. Asking
                // for 10 of 3 bytes leaves "abc", and the front may advance by 3 only.
                std::string taken(step.n, '\0');
                const unsigned int count = queue.take(&taken[0], step.n);
                taken.resize(count);
                EXPECT_EQ(step.text, taken);
                advance = count;
                break;
            }
            case Step::RoomAndGrow: {
                // Getting the room may move the content, so the pointer is fetched first and
                // filled before the growth. Of the four bytes "cdef" written, growing by 2 makes
                // "cd" content; "ef" stays uncounted.
                unsigned char* room = queue.room(static_cast<unsigned int>(step.text.size()));
                std::copy(step.text.begin(), step.text.end(), room);
                queue.grow(step.n);
                break;
            }
            }
            switch (step.front) {
            case Step::Any:
                break;
            case Step::Stays:
                EXPECT_EQ(before, queue.array());
                break;
            case Step::Advances:
                EXPECT_EQ(before + advance, queue.array());
                break;
            case Step::Moves:
                // This also catches a move within the same allocation, because the front stood
                // behind the dropped bytes before it.
                EXPECT_NE(before, queue.array());
                break;
            }
        }
        EXPECT_EQ(c.content, content(queue));
        EXPECT_EQ(c.content.empty(), queue.empty());
        EXPECT_EQ(c.capacity, queue.capacity());
    }
}

// A stream through the queue in uneven pieces, taken as it comes: bytes
// arrive whole and in order, and the allocation stays small.
TEST(ByteQueue, AStreamInUnevenPiecesArrivesWholeInASmallAllocation)
{
    // Pieces average 49 bytes and takes ask for 64 on average, so the backlog stays short while
    // about 980000 bytes pass through. An allocation that grew with the total instead of reusing
    // dropped space would break the limit of 64 KiB.
    ByteQueue queue;
    std::string sent;
    std::string received;
    for (int i = 0; i < 20000; ++i) {
        const std::string piece(static_cast<size_t>(1 + i % 97), static_cast<char>('a' + i % 26));
        queue.append(bytes(piece), static_cast<unsigned int>(piece.size()));
        sent += piece;
        // Has to hold the largest take, 1 + 126 = 127 bytes.
        char buffer[128];
        const unsigned int count = queue.take(buffer, static_cast<unsigned int>(1 + i % 127));
        received.append(buffer, count);
    }
    // What the last takes left behind is still content, and the comparison needs it at the end.
    received += content(queue);
    // A plain truth check keeps a failure from printing two strings of almost a megabyte.
    EXPECT_TRUE(received == sent);
    EXPECT_LT(queue.capacity(), 64u * 1024);
}

// Each block runs in a child process that must die with the given message, so it builds a queue of
// its own. The pattern is a regular expression, hence the escaped parentheses.
TEST(ByteQueueDeathTest, WrongCallsStopTheProcess)
{
    const std::string abc = "abc";
    EXPECT_DEATH(
        {
            ByteQueue queue;
            queue.append(bytes(abc), 3);
            queue.drop(4);
        },
        "Assertion failed: n <= length\\(\\) ");
    EXPECT_DEATH(
        {
            ByteQueue queue;
            queue.room(2);
            queue.grow(3);
        },
        "Assertion failed: count <= m_capacity - m_end ");
    // Three bytes plus UINT_MAX - 2 would wrap to 0 in unsigned arithmetic. The check subtracts
    // instead of adding, and this request is the smallest that fails it.
    EXPECT_DEATH(
        {
            ByteQueue queue;
            queue.append(bytes(abc), 3);
            queue.room(UINT_MAX - 2);
        },
        "Assertion failed: n <= UINT_MAX - size ");
}

}  // namespace
}  // namespace z2iveroded
