/*
 * Reruns a test under unshare in a network namespace, and there switches loopback on and the
 * kernel's echo replies off before the body starts.
 */
#include "tests/support/privatenetwork.h"

#include "tests/support/childrerun.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace z2test {
namespace {

const char* const privateNetworkVariable = "Z2_PRIVATE_NETWORK";

bool bringLoopbackUp()
{
    // The socket carries no traffic: it is only the handle that the interface requests need.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The flags read above are kept and IFF_UP is added, since SIOCSIFFLAGS sets them as a whole.
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

bool ignoreEchoRequests()
{
    const char* const setting = "/proc/sys/net/ipv4/icmp_echo_ignore_all";
    std::ofstream(setting) << "1\n";
    // Reading the setting back shows whether the write took effect.
    return fileText(setting) == "1\n";
}

}  // namespace

PrivateNetworkTest::PrivateNetworkTest()
    : ChildRerunTest({{"unshare", "-r", "-n"}, privateNetworkVariable, "in the private network namespace",
                      "this machine gives no private network namespace"})
{
}

void PrivateNetworkTest::SetUp()
{
    ChildRerunTest::SetUp();
    if (!ranInChild()) {
        ASSERT_TRUE(bringLoopbackUp() && ignoreEchoRequests()) << "the private network namespace could not be prepared";
    }
}

}  // namespace z2test
