#include "libs/xml/nodememory.h"

#include "libs/base/sanitizers.h"

#include <new>

#if Z2_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace z2iveroded {
namespace xml {
namespace detail {

// A chunk's header. While an arena fills the chunk, the count starts from
// held and each deleted object takes one off; when the arena lets go, it
// takes off what it did not place, so that the count is the number of
// objects still alive and its last deletion frees the chunk.
struct NodeChunk {
    AtomicCounter live;
    std::size_t size;
};

namespace {

// Chunk layout: the header, then per object its chunk word and the object
// itself rounded up to a whole word.
//   | Chunk | chunk* | object ... | chunk* | object ... | free ... |
constexpr std::size_t wordSize = sizeof(void*);
constexpr std::size_t firstChunkSize = 4 * 1024;
constexpr std::size_t largestChunkSize = 64 * 1024;
constexpr long held = 0x40000000L;
// Decoded values are short; a longer one gets a block of its own size.
constexpr unsigned int valueBlockSize = 4096 - 1;

std::size_t roundUp(std::size_t size)
{
    return (size + wordSize - 1) & ~(wordSize - 1);
}

void*& chunkWord(void* object)
{
    return *reinterpret_cast<void**>(static_cast<char*>(object) - wordSize);
}

// Under AddressSanitizer, memory that the heap would have freed is poisoned
// as freed memory is: a deleted object (its chunk is not reused while it
// lives) and a whole chunk kept for reuse; a kept chunk is unpoisoned when
// a parse takes it.
void poison(void* memory, std::size_t size)
{
#if Z2_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(memory, size);
#else
    (void)memory;
    (void)size;
#endif
}

void unpoison(void* memory, std::size_t size)
{
#if Z2_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(memory, size);
#else
    (void)memory;
    (void)size;
#endif
}

void poisonObject(void* object, std::size_t size)
{
    poison(static_cast<char*>(object) - wordSize, size + wordSize);
}

// Chunks of the largest size that this thread freed lately, kept for its
// next parse: freeing a tree of a few hundred KiB gives its pages back to
// the system, and the next parse would fault them in again one by one. The
// cache is plain data, so that a tree freed while the thread ends after its
// cleanup below still finds it, closed.
struct SpareChunks {
    static constexpr int ms_capacity = 16;
    static constexpr int ms_closed = -1;
    void* chunks[ms_capacity];
    int count;
};

thread_local SpareChunks spareChunks = {{}, 0};

// Frees the spare chunks when the thread ends and closes the cache.
struct SpareChunksCleanup {
    ~SpareChunksCleanup()
    {
        while (spareChunks.count > 0) {
            void* chunk = spareChunks.chunks[--spareChunks.count];
            unpoison(chunk, largestChunkSize);
            ::operator delete(chunk);
        }
        spareChunks.count = SpareChunks::ms_closed;
    }
};

thread_local SpareChunksCleanup spareChunksCleanup;

char* newChunk(std::size_t size)
{
    if (size == largestChunkSize && spareChunks.count > 0) {
        char* memory = static_cast<char*>(spareChunks.chunks[--spareChunks.count]);
        unpoison(memory, size);
        return memory;
    }
    return static_cast<char*>(::operator new(size));
}

void freeChunk(NodeChunk* chunk)
{
    const std::size_t size = chunk->size;
    chunk->~NodeChunk();
    if (size == largestChunkSize && spareChunks.count >= 0 && spareChunks.count < SpareChunks::ms_capacity) {
        // Touching the cleanup registers it for this thread's end.
        (void)&spareChunksCleanup;
        spareChunks.chunks[spareChunks.count++] = chunk;
        poison(chunk, size);
        return;
    }
    ::operator delete(chunk);
}

// Takes deleted objects off their chunk's count.
void release(NodeChunk* chunk, long deleted)
{
    if ((chunk->live -= deleted) == 0) {
        freeChunk(chunk);
    }
}

thread_local NodeMemory::Batch* currentBatch = nullptr;

// Takes one object off its chunk's count, now or with the current batch.
void release(NodeChunk* chunk)
{
    if (currentBatch != nullptr) {
        currentBatch->add(chunk);
    } else {
        release(chunk, 1);
    }
}

}  // namespace

NodeMemory::Batch::Batch() : m_outermost(currentBatch == nullptr), m_chunk(nullptr), m_deleted(0)
{
    if (m_outermost) {
        currentBatch = this;
    }
}

NodeMemory::Batch::~Batch()
{
    if (m_outermost) {
        currentBatch = nullptr;
        settle();
    }
}

void NodeMemory::Batch::add(NodeChunk* chunk)
{
    if (chunk != m_chunk) {
        settle();
        m_chunk = chunk;
    }
    ++m_deleted;
}

void NodeMemory::Batch::settle()
{
    if (m_chunk != nullptr) {
        release(m_chunk, m_deleted);
    }
    m_chunk = nullptr;
    m_deleted = 0;
}

void* NodeMemory::operator new(std::size_t size)
{
    char* slot = static_cast<char*>(::operator new(wordSize + size));
    *reinterpret_cast<void**>(slot) = nullptr;
    return slot + wordSize;
}

void* NodeMemory::operator new(std::size_t size, NodeArena& arena)
{
    return arena.allocate(size);
}

void NodeMemory::operator delete(void* object, std::size_t size)
{
    if (object == nullptr) {
        return;
    }
    auto* chunk = static_cast<NodeChunk*>(chunkWord(object));
    if (chunk == nullptr) {
        ::operator delete(static_cast<char*>(object) - wordSize);
        return;
    }
    poisonObject(object, size);
    release(chunk);
}

void NodeMemory::operator delete(void* object, NodeArena&)
{
    release(static_cast<NodeChunk*>(chunkWord(object)));
}

NodeArena::NodeArena()
    : m_chunk(nullptr),
      m_next(nullptr),
      m_end(nullptr),
      m_placed(0),
      m_nextChunkSize(firstChunkSize),
      m_valueBlock(),
      m_valueNext(nullptr),
      m_valueRoom(0)
{
}

NodeArena::~NodeArena()
{
    retire();
}

void* NodeArena::allocate(std::size_t size)
{
    const std::size_t needed = wordSize + roundUp(size);
    if (needed > static_cast<std::size_t>(m_end - m_next)) {
        if (needed > largestChunkSize / 4) {
            return NodeMemory::operator new(size);
        }
        retire();
        const std::size_t chunkSize = m_nextChunkSize;
        char* memory = newChunk(chunkSize);
        m_chunk = new (memory) NodeChunk{AtomicCounter(held), chunkSize};
        m_next = memory + roundUp(sizeof(NodeChunk));
        m_end = memory + chunkSize;
        if (m_nextChunkSize < largestChunkSize) {
            m_nextChunkSize *= 2;
        }
    }
    void* object = m_next + wordSize;
    chunkWord(object) = m_chunk;
    m_next += needed;
    ++m_placed;
    return object;
}

char* NodeArena::valueSpace(unsigned int n)
{
    // Each value is followed by a NUL, so that String::str needs no copy.
    if (n >= m_valueRoom) {
        const unsigned int size = n < valueBlockSize ? valueBlockSize : n;
        m_valueBlock = stringCreateBlock(size);
        m_valueNext = reinterpret_cast<char*>(m_valueBlock->array());
        m_valueRoom = size + 1;
    }
    return m_valueNext;
}

String NodeArena::keepValue(const char* value, unsigned int length)
{
    m_valueNext[length] = '\0';
    m_valueNext += length + 1;
    m_valueRoom -= length + 1;
    return String(value, length, m_valueBlock);
}

void NodeArena::retire()
{
    if (m_chunk == nullptr) {
        return;
    }
    if ((m_chunk->live -= held - m_placed) == 0) {
        freeChunk(m_chunk);
    }
    m_chunk = nullptr;
    m_next = nullptr;
    m_end = nullptr;
    m_placed = 0;
}

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
