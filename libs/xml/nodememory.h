// Where nodes, attributes and decoded values live. A parse puts the nodes
// and attributes of one document side by side in a few large chunks of a
// NodeArena instead of one heap allocation each, and the values it decodes
// one after the other in shared String blocks; a node made any other way
// comes from the heap.
// Either kind is deleted the usual way, one by one, in any order and on any
// thread: a chunk goes back to the heap when the arena has let go of it and
// its last object is deleted (a thread keeps up to 16 chunks of 64 KiB for
// its next parses and frees them when it ends). A node taken out of a
// parsed tree therefore keeps its whole chunk (at most 64 KiB) alive.
#pragma once

#include "libs/base/arch/atomic_gcc.h"
#include "libs/base/string.h"

#include <cstddef>

namespace z2iveroded {
namespace xml {
namespace detail {

class NodeArena;
struct NodeChunk;

// The base that gives Node and Attribute their allocation functions. It has
// no data: objects are laid out as without it.
class NodeMemory {
public:
    // Every object is preceded by one word naming its chunk (null for the
    // heap), so its classes must not need a stricter alignment.
    static constexpr std::size_t ms_alignment = alignof(void*);

    // Deletions on this thread while a batch lives settle with their chunks
    // when it ends, one count change per run of objects from one chunk
    // instead of one per object. Batches nest; the outermost one settles.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // Counts one deleted object of the chunk.
        void add(NodeChunk* chunk);

    private:
        void settle();

        bool m_outermost;
        NodeChunk* m_chunk;
        long m_deleted;
    };

    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, NodeArena& arena);
    static void operator delete(void* object, std::size_t size);
    // Only for a constructor that throws after allocation in an arena.
    static void operator delete(void* object, NodeArena& arena);
};

// The memory one parse allocates from, on the parsing thread only. The
// destructor lets go of the current chunk and block; the objects and
// values already made live on (a value keeps its whole block).
class NodeArena {
public:
    NodeArena();
    ~NodeArena();
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // Room for an object of size bytes behind its chunk word.
    void* allocate(std::size_t size);

    // Room for a value of at most n bytes; keepValue then makes the String
    // of the first length bytes written there, before the next call.
    char* valueSpace(unsigned int n);
    String keepValue(const char* value, unsigned int length);

private:
    void retire();

    NodeChunk* m_chunk;
    char* m_next;
    char* m_end;
    // Objects placed in the current chunk so far.
    long m_placed;
    std::size_t m_nextChunkSize;
    // The block that decoded values are written to, and its free bytes.
    gc::Pointer<MemoryBlock> m_valueBlock;
    char* m_valueNext;
    unsigned int m_valueRoom;
};

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
