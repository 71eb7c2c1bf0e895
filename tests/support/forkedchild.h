// A child that a thread of this process forks without exec, as a module's
// helper or daemon does, and that lives on, doing nothing but what a forked
// child of a threaded process may (after a first step of the test's, if it
// is given one), until it is killed (by the destructor at the latest), the
// forking thread ends, or a minute has passed. It inherits every
// descriptor that the process does not keep from a forked child.
// Header-only.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace z2test {

class ForkedChild {
public:
    // Forks now, and returns once the child runs (its fork has returned)
    // and has taken its first step, whose result report() gives (what
    // first leaves, it keeps while it lives); pid() is -1 when the fork
    // failed.
    explicit ForkedChild(const std::function<char()>& first = nullptr)
    {
        int started[2];
        if (::pipe(started) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::alarm(60);
            ::close(started[0]);
            const char report = first ? first() : 's';
            static_cast<void>(::write(started[1], &report, 1));
            ::close(started[1]);
            for (;;) {
                ::pause();
            }
        }
        ::close(started[1]);
        if (m_pid > 0 && ::read(started[0], &m_report, 1) != 1) {
            kill();
        }
        ::close(started[0]);
    }
    ~ForkedChild() { kill(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t pid() const { return m_pid; }
    char report() const { return m_report; }
    // Kills and reaps it.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    char m_report = 0;
};

}  // namespace z2test
