// Runs the CONNECT preamble check on arbitrary first bytes of a connection,
// arriving in pieces: the first input byte sets the piece size, the rest is
// the stream. Never crashes; the check carried across arrivals decides as
// one made afresh on all the bytes so far; a decision, once made, stays the
// same however many more arrive; a request it accepts begins with
// "CONNECT", ends at the first empty line and fits the limit.
#include "libs/base/tls/connectpreamble.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace z2iveroded;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkAccepted(const unsigned char* stream, unsigned int length)
{
    check(length <= connectPreambleLimit);
    check(std::memcmp(stream, CONNECT_MESSAGE, 7) == 0);
    static const unsigned char emptyLine[] = {'\r', '\n', '\r', '\n'};
    check(std::search(stream, stream + length, emptyLine, emptyLine + 4) == stream + length - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 2 * connectPreambleLimit) {
        return 0;
    }
    const unsigned char* stream = data + 1;
    const unsigned int total = static_cast<unsigned int>(size - 1);
    // At most 256 checks of a stream, each compared with a fresh check that
    // reads all of it so far: byte pieces on large streams would take the
    // fuzzer seconds per input.
    const unsigned int piece = std::max((data[0] + 1u) * (data[0] >= 0x80 ? 256u : 1u), total / 256);
    ConnectPreambleScan scan;
    bool decided = false;
    ConnectPreambleCheck first{ConnectPreamble::Undecided, 0};
    for (unsigned int received = std::min(piece, total);; received = std::min(received + piece, total)) {
        const ConnectPreambleCheck now = scan.check(stream, received);
        const ConnectPreambleCheck afresh = ConnectPreambleScan().check(stream, received);
        check(now.result == afresh.result && now.length == afresh.length);
        if (decided) {
            check(now.result == first.result && now.length == first.length);
        } else if (now.result != ConnectPreamble::Undecided) {
            decided = true;
            first = now;
        }
        if (now.result == ConnectPreamble::Complete) {
            checkAccepted(stream, now.length);
        }
        if (now.result == ConnectPreamble::None) {
            check(received >= 5 && std::memcmp(stream, CONNECT_MESSAGE, std::min(received, 7u)) != 0);
        }
        if (received == total) {
            break;
        }
        if (decided) {
            received = total - std::min(piece, total);  // only the whole stream is left to compare
        }
    }
    return 0;
}
