#include "tests/support/ordinaryuser.h"

#include <gtest/gtest.h>
#include <linux/capability.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace z2test {
namespace {

const char* const ordinaryUserVariable = "Z2_ORDINARY_USER";

// The capabilities that the process uses now ("CapEff" in its status).
unsigned long long effectiveCapabilities()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "CapEff:") == 0) {
            unsigned long long capabilities = 0;
            std::istringstream(line.substr(7)) >> std::hex >> capabilities;
            return capabilities;
        }
    }
    // Unknown: taken as held, so that the test runs in a child that surely
    // holds none.
    return ~0ULL;
}

}  // namespace

bool permissionsBind()
{
    const unsigned long long overriding =
        (1ULL << CAP_DAC_OVERRIDE) | (1ULL << CAP_DAC_READ_SEARCH) | (1ULL << CAP_FOWNER);
    return (effectiveCapabilities() & overriding) == 0;
}

ChildWrapper ordinaryUserWrapper(const char* marker)
{
    ChildWrapper wrapper;
    // Nothing inherited, nothing in the bounding set: the program that
    // setpriv starts gains no capability, even as root.
    wrapper.command = {"setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all"};
    wrapper.marker = marker;
    wrapper.where = "in a child without capabilities";
    wrapper.unavailable = "this machine cannot start a program without capabilities";
    return wrapper;
}

void rerunAsOrdinaryUser()
{
    if (std::getenv(ordinaryUserVariable) != nullptr) {
        // The child itself: running it again would never end.
        FAIL() << "the child still holds a capability that overrides file permissions";
    }
    rerunInChild(ordinaryUserWrapper(ordinaryUserVariable));
}

}  // namespace z2test
