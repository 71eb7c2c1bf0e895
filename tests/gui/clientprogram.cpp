#include "tests/gui/clientprogram.h"

#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "tests/gui/harness.h"
#include "tests/support/privatetmp.h"
#include "tests/support/tempdir.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace z2guitest {

ClientProgram::ClientProgram(const std::string& url, const std::string& folder)
    : m_lockPath(("/tmp/" + instanceLockName(wxString::FromUTF8(url))).utf8_string())
{
    if (!z2test::privateTmpProblem().empty()) {
        throw std::runtime_error("the client program would write the machine's /tmp");
    }
    ::unlink(logPath);
    const std::string suppressions = folder + "/lsan.supp";
    std::ofstream(suppressions) << desktopLeakSuppressions();
    const z2test::ScopedEnv leaks("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str());
    const std::string program =
        (wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + "/darudazudadu").utf8_string();
    const std::string output = folder + "/client.out";
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
}

ClientProgram::~ClientProgram()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void ClientProgram::signal(int number) const
{
    ::kill(m_pid, number);
}

int ClientProgram::waitForExit(std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return -1;
}

}  // namespace z2guitest
