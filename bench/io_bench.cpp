// Reading an HTTP header from a channel layer over memory: the channel's
// line read (one recv of one byte per call, as the interface specifies)
// against a buffered reader that fetches 4 KiB at a time and finds line ends
// with memchr. Size: number of header lines.
#include "bench/bench_pair.h"

#include "libs/base/imutex.h"
#include "libs/base/io.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using z2iveroded::IMutex;
using z2iveroded::IO;
using z2iveroded::Memory;
using z2iveroded::String;
using z2iveroded::nomutex;

// A terminal layer handing out the bytes of a string, as many as asked.
class MemoryIO : public IO {
public:
    explicit MemoryIO(const std::string& bytes) : m_bytes(bytes) {}

    const char* getClassName() const override { return "MemoryIO"; }
    Mode getMode() const override { return TCP; }
    using IO::recv;

    int recv(void* buffer, int size, IMutex&) override
    {
        int n = std::min(size, static_cast<int>(m_bytes.size() - m_position));
        std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
        m_position += static_cast<size_t>(n);
        return n;
    }

    void rewind() { m_position = 0; }

private:
    std::string m_bytes;
    size_t m_position = 0;
};

std::string header(long lines)
{
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (long i = 1; i < lines; ++i) {
        text += "X-Header-" + std::to_string(i) + ": some value of a typical length here\r\n";
    }
    return text + "\r\n";
}

void channelLines(benchmark::State& state)
{
    z2iveroded::gc::Pointer<MemoryIO> io(new MemoryIO(header(state.range(0))));
    for (auto _ : state) {
        io->rewind();
        long count = 0;
        while (!io->readLine(8192, nomutex).empty()) {
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
}

// What a buffered line reader over the same channel costs: large recvs into
// a buffer, lines cut out with memchr.
void bufferedLines(benchmark::State& state)
{
    z2iveroded::gc::Pointer<MemoryIO> io(new MemoryIO(header(state.range(0))));
    char buffer[4096];
    for (auto _ : state) {
        io->rewind();
        size_t start = 0;
        size_t filled = 0;
        long count = 0;
        for (;;) {
            char* end = static_cast<char*>(std::memchr(buffer + start, '\n', filled - start));
            if (end == nullptr) {
                std::memmove(buffer, buffer + start, filled - start);
                filled -= start;
                start = 0;
                filled += static_cast<size_t>(io->recv(buffer + filled, static_cast<int>(sizeof buffer - filled), nomutex));
                continue;
            }
            size_t length = static_cast<size_t>(end - (buffer + start));
            if (length > 0 && buffer[start + length - 1] == '\r') {
                --length;
            }
            String line(z2iveroded::copy(buffer + start, static_cast<unsigned int>(length)));
            start = static_cast<size_t>(end - buffer) + 1;
            if (line.empty()) {
                break;
            }
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
}

// The header reader's way: everything up to the empty line in one call.
void channelHeader(benchmark::State& state)
{
    z2iveroded::gc::Pointer<MemoryIO> io(new MemoryIO(header(state.range(0))));
    for (auto _ : state) {
        io->rewind();
        String out;
        bool found = io->read(out, String("\r\n\r\n"), 1048576, nomutex);
        benchmark::DoNotOptimize(found);
    }
}

const bool registered = [] {
    bench::registerPair("io readLine header", "buffered reader", {8, 32}, channelLines, bufferedLines);
    bench::registerPair("io read to CRLFCRLF header", "buffered reader", {8, 32}, channelHeader,
                        bufferedLines);
    return true;
}();

}  // namespace
