/*
 * Builds small seccomp BPF programs that make chosen system calls fail. The two public functions
 * supply only the checks; install puts an architecture test before them and an allow after them,
 * then loads the result into the kernel. Jump offsets count the instructions to skip, so adding or
 * removing a check means recounting them.
 */
#include "tests/support/syscallfilter.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace z2test {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t thisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t thisArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t thisArchitecture = 0;
#endif

// Installs the program: the checks of the call (after the architecture's,
// which lets a call of another architecture through), then "allow".
void install(const std::vector<sock_filter>& checks)
{
    if (thisArchitecture == 0) {
        GTEST_SKIP() << "no system call filter written for this architecture";
    }
    // A match jumps over the allow to the checks. Call numbers differ between architectures, so
    // they mean something only after this test.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, thisArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    program.insert(program.end(), checks.begin(), checks.end());
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Without this an unprivileged process may not install a filter.
    ASSERT_EQ(0, ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0));
    ASSERT_EQ(0, ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter));
}

sock_filter refuseWith(int error)
{
    return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error));
}

}  // namespace

void refuseSystemCall(long number, int error)
{
    install({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
        refuseWith(error),
    });
}

void refuseOpenWithFlag(int flag, int error)
{
    // The flags are openat's third argument; their low 32 bits hold them all.
    const std::uint32_t bits = static_cast<std::uint32_t>(flag);
    // Another call skips four instructions to the final allow. The masked flags must equal bits,
    // not just overlap: with bits 0x410000, flags of 0x10000 leave 0x10000 and pass.
    install({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, bits),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, bits, 0, 1),
        refuseWith(error),
    });
}

}  // namespace z2test
