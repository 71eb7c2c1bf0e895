// The machine's identity as the system keeps it, read from files of the
// test's bound over the system's (ownmachine.h): only the whole form is an
// identity, the second file serves where the first holds none, and what is
// no regular file is never waited on.
#include "libs/base/arch/machineid.h"

#include "tests/support/ownmachine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace z2iveroded {
namespace {

using z2test::machineIdentityFiles;

const std::string identity = "0123456789abcdef0123456789abcdef";
const std::string other = "fedcba9876543210fedcba9876543210";

bool exists(const char* path)
{
    return ::access(path, F_OK) == 0;
}

class MachineIdentity : public z2test::OwnMachineTest {};

TEST_F(MachineIdentity, OnlyTheWholeFormIsAnIdentity)
{
    if (ranInChild()) {
        return;
    }
    if (!exists(machineIdentityFiles[0])) {
        GTEST_SKIP() << "this machine has no " << machineIdentityFiles[0] << " to stand a file over";
    }
    if (exists(machineIdentityFiles[1])) {
        bindOver(fileHolding(""), machineIdentityFiles[1]);
    }
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::string> found;
    } cases[] = {
        {"whole", identity + "\n", identity},
        {"without its line feed", identity, std::nullopt},
        {"with a line more", identity + "\n\n", std::nullopt},
        {"a digit short", identity.substr(1) + "\n", std::nullopt},
        {"a digit more", identity + "0\n", std::nullopt},
        {"a long file", std::string(1 << 16, 'a'), std::nullopt},
        {"in capitals", "0123456789ABCDEF0123456789ABCDEF\n", std::nullopt},
        {"not hexadecimal", "0123456789abcdeg0123456789abcdef\n", std::nullopt},
        {"a line feed inside", "0123456789abcdef\n123456789abcdef\n", std::nullopt},
        {"all zeros", std::string(32, '0') + "\n", std::nullopt},
        {"a first boot's", "uninitialized\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bindOver(fileHolding(c.bytes), machineIdentityFiles[0]);
        EXPECT_EQ(c.found, arch::machineIdentity());
    }
}

// /etc/machine-id may be a link (to a file in /run on a read-only root): a
// FIFO or a device in its place holds no identity, and neither waits nor
// reads without end.
TEST_F(MachineIdentity, TheSecondFileServesWhereTheFirstHoldsNone)
{
    if (ranInChild()) {
        return;
    }
    if (!exists(machineIdentityFiles[0]) || !exists(machineIdentityFiles[1])) {
        GTEST_SKIP() << "this machine lacks one of " << machineIdentityFiles[0] << " and " << machineIdentityFiles[1];
    }
    const std::string fifo = fileHolding("");
    ASSERT_EQ(0, ::unlink(fifo.c_str()));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const struct {
        const char* what;
        // Bound over the first file and the second.
        std::string first;
        std::string second;
        std::optional<std::string> found;
    } cases[] = {
        {"both whole", fileHolding(identity + "\n"), fileHolding(other + "\n"), identity},
        {"the first empty", fileHolding(""), fileHolding(other + "\n"), other},
        {"the first a FIFO", fifo, fileHolding(other + "\n"), other},
        {"the first a device without end", "/dev/zero", fileHolding(other + "\n"), other},
        {"neither whole", fileHolding("uninitialized\n"), fileHolding(""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bindOver(c.first, machineIdentityFiles[0]);
        bindOver(c.second, machineIdentityFiles[1]);
        EXPECT_EQ(c.found, arch::machineIdentity());
    }
}

}  // namespace
}  // namespace z2iveroded
