// Items passed from one thread to another through the bounded Fifo and the
// PrioFifo, against a deque guarded by std::mutex with two
// std::condition_variables and the same bound. The consumer waits whenever
// it catches up with the producer.
#include "bench/bench_pair.h"

#include "libs/base/fifo.h"
#include "libs/base/priofifo.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Above the items of a run: a full Fifo writes a TRACE line before each wait
// for room, which would be measured instead of the queue.
const unsigned int kLimit = 1u << 20;

struct Node : z2iveroded::SimpleLinkedList::Item {
};

struct PrioNode : z2iveroded::PrioList::Item {
};

// The peer: the textbook bounded blocking queue.
class StdQueue {
public:
    void push(int* item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_items.size() < kLimit; });
        m_items.push_back(item);
        m_notEmpty.notify_one();
    }
    int* pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_items.empty(); });
        int* item = m_items.front();
        m_items.pop_front();
        m_notFull.notify_one();
        return item;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notFull;
    std::condition_variable m_notEmpty;
    std::deque<int*> m_items;
};

// One producer thread pushes n items while this thread pops them.
template <class Push, class Pop>
void pairs(benchmark::State& state, Push push, Pop pop)
{
    const long n = state.range(0);
    for (auto _ : state) {
        std::thread producer([&] {
            for (long i = 0; i < n; ++i) {
                push(i);
            }
        });
        for (long i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(pop());
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void fifoPairs(benchmark::State& state)
{
    z2iveroded::Fifo fifo(kLimit);
    std::vector<Node> nodes(static_cast<size_t>(state.range(0)));
    pairs(
        state, [&](long i) { fifo.push(&nodes[static_cast<size_t>(i)], z2iveroded::nomutex); },
        [&] { return fifo.pop(z2iveroded::nomutex); });
}

void prioFifoPairs(benchmark::State& state)
{
    z2iveroded::PrioFifo fifo(kLimit);
    std::vector<PrioNode> nodes(static_cast<size_t>(state.range(0)));
    pairs(
        state,
        [&](long i) { fifo.push(&nodes[static_cast<size_t>(i)], 128, z2iveroded::nomutex); },
        [&] { return fifo.pop(z2iveroded::nomutex); });
}

void stdPairs(benchmark::State& state)
{
    StdQueue queue;
    std::vector<int> values(static_cast<size_t>(state.range(0)));
    pairs(
        state, [&](long i) { queue.push(&values[static_cast<size_t>(i)]); },
        [&] { return queue.pop(); });
}

const int registered = [] {
    bench::registerPair("Fifo push+pop pairs, 2 threads", "mutex+condvar+deque", {100000},
                        fifoPairs, stdPairs);
    bench::registerPair("PrioFifo push+pop pairs, 2 threads", "mutex+condvar+deque", {100000},
                        prioFifoPairs, stdPairs);
    return 0;
}();

}  // namespace
