/*
 * Starts the client as a child process for a test and works out which lock files that client will
 * use. Both lock paths come from one helper: the folder is named after the machine identity or the
 * node name, the file after the URL. The shorter constructors delegate to the last one, which
 * clears the old log and writes the suppressions before it starts the process. HOME is read at the
 * time of each call, so a test must set it before it constructs a ClientProgram.
 */
#include "tests/gui/clientprogram.h"

#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/instancelock.h"
#include "libs/base/arch/machineid.h"
#include "tests/support/loopback.h"
#include "tests/support/privatetmp.h"
#include "tests/support/tempdir.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace z2guitest {

// What the desktop libraries keep for the life of the process (font
// configuration, type caches, the display connection) is no leak of ours.
const char* desktopLeakSuppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libX11.so\n"
           "leak:libwayland-client.so\n"
           // The C library's path of locales under LOCPATH, taken on every
           // look-up of a locale and never given back.
           "leak:__argz_add_sep\n";
}

namespace {

// The URL's lock file in that folder of the data folder's locks/.
std::string lockPathIn(const std::string& folder, const std::string& url)
{
    // An unset HOME gives a path that starts at /.Nuvora, since a std::string must not be built
    // from null.
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.Nuvora/locks/" + folder + "/" +
           instanceLockName(z2iveroded::String(url.c_str())).utf8_string();
}

std::string nodeFolderNow()
{
    struct utsname names;
    return nodeFolderName(::uname(&names) == 0 ? names.nodename : "");
}

}  // namespace

std::string instanceLockPath(const std::string& url)
{
    const std::optional<std::string> identity = z2iveroded::arch::machineIdentity();
    return lockPathIn(identity ? machineFolderName(*identity) : nodeFolderNow(), url);
}

std::string nodeLockPath(const std::string& url)
{
    return lockPathIn(nodeFolderNow(), url);
}

std::string refusedGatewayUrl(const std::string& query)
{
    const int port = z2test::freeLoopbackPort();
    return "https://127.0.0.1:" + std::to_string(port) + "/mediation" + query;
}

ClientProgram::ClientProgram(const std::string& url, const std::string& folder)
    : ClientProgram(url, folder, std::vector<std::string>{url})
{
}

ClientProgram::ClientProgram(const std::string& url, const std::string& folder,
                             const std::vector<std::string>& arguments)
    : ClientProgram(url, folder, arguments, {})
{
}

ClientProgram::ClientProgram(const std::string& url, const std::string& folder,
                             const std::vector<std::string>& arguments, const std::vector<std::string>& starterOptions)
    : m_lockPath(instanceLockPath(url))
{
    // Checked before the unlink, because logPath is a fixed name in /tmp: outside a private /tmp
    // the next step would delete a log that is not the test's.
    if (!z2test::privateTmpProblem().empty()) {
        throw std::runtime_error("the client program would write the machine's /tmp");
    }
    ::unlink(logPath);
    const std::string suppressions = folder + "/lsan.supp";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child can read it.
    std::ofstream(suppressions) << desktopLeakSuppressions();
    // Lives until the constructor ends, so that the variable is set while the child is started.
    const z2test::ScopedEnv leaks("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str());
    // The test programs lie beside the client program.
    const std::filesystem::path programs = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::vector<std::string> command;
    // With the option "x" the command is z2starter x -- darudazudadu and then the arguments;
    // without options the client is started directly.
    if (!starterOptions.empty()) {
        command.push_back((programs / "z2starter").string());
        command.insert(command.end(), starterOptions.begin(), starterOptions.end());
        command.push_back("--");
    }
    command.push_back((programs / "darudazudadu").string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    m_process.reset(new z2test::ChildProcess(command, folder + "/client.out"));
}

}  // namespace z2guitest
