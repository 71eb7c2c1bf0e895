// Where nodes and attributes live. A parse puts the nodes and attributes of
// one document side by side in a few large chunks of a NodeArena instead of
// one heap allocation each; a node made any other way comes from the heap.
// Either kind is deleted the usual way, one by one, in any order and on any
// thread: a chunk goes back to the heap when the arena has let go of it and
// its last object is deleted. A node taken out of a parsed tree therefore
// keeps its whole chunk (at most 64 KiB) alive.
#pragma once

#include "libs/base/arch/atomic_gcc.h"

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

    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, NodeArena& arena);
    static void operator delete(void* object, std::size_t size);
    // Only for a constructor that throws after allocation in an arena.
    static void operator delete(void* object, NodeArena& arena);
};

// The chunks one parse allocates from, on the parsing thread only. The
// destructor lets go of the current chunk; the objects already made live on.
class NodeArena {
public:
    NodeArena();
    ~NodeArena();
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // Room for an object of size bytes behind its chunk word.
    void* allocate(std::size_t size);

private:
    void retire();

    NodeChunk* m_chunk;
    char* m_next;
    char* m_end;
    // Objects placed in the current chunk so far.
    long m_placed;
    std::size_t m_nextChunkSize;
};

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
