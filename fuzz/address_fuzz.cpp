// Parses arbitrary text as an address: never crashes, an invalid address
// keeps no text, and what a valid address writes parses back to the same
// host, port and protocols.
#include "libs/base/address.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    if (size > 1 << 16) {
        return 0;
    }
    // A copy of exactly the input's size, so reading past it is caught.
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    String text = copy(bytes.data(), static_cast<unsigned int>(size));

    Address address(text);
    if (!address.isValid()) {
        if (!address.getIp().empty() || !address.getPort().empty() || !address.getProtos().empty()) {
            std::abort();
        }
    } else {
        Address again(address.toString());
        if (again.getIp() != address.getIp() || again.getPort() != address.getPort() ||
            again.getProtos() != address.getProtos()) {
            std::abort();
        }
    }
    address.toStringWithoutProtos();

    Address hostOnly(text, String("80"));
    String ip;
    String port;
    String protos;
    Address::parseAddressString(text, ip, port, protos);

    bool results[] = {address == hostOnly, address <= hostOnly, address >= hostOnly};
    (void)results;
    return 0;
}
