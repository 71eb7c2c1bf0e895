// A plug-in module for tests: it journals every call with its arguments and
// answers as its script says. Variants leave out exports or answer null:
//   Z2_WITHOUT_OPTIONAL  no LaunchSafeResource, no DllAddSslServerCertificateName
//   Z2_WITHOUT_RELEASE   no DllReleaseStr
//   Z2_CREATE_NULL       DllCreatePluginFrontal returns null
//   Z2_NULL_TEXTS        DllGetErrors2 and DllGetLogs2 return null
//   Z2_FORKS_HELPER      its instance's creation forks a helper (below)
#include "modulescript.h"

#include <thread>

#ifdef Z2_FORKS_HELPER
#include <time.h>
#endif

namespace {

using z2testmodule::journal;
using z2testmodule::text;

using Delegate = bool (*)(char*, char*);

struct Instance {
    z2testmodule::Script script;
    Delegate delegate = nullptr;
    // The script's background downloads, from the start to the stop.
    std::thread background;
};

Instance* theInstance = nullptr;

#ifdef Z2_FORKS_HELPER
// A helper that the module forks without exec, as a module does for a
// daemon of its own, journalled with its process id: it lives on past the
// module's stop and the client's end, until the file that the script names
// exists (a minute at most), doing only what a forked child of a threaded
// process may, with every descriptor that the client let it keep but its
// standard streams (a test's output pipe is not kept open by it).
void forkHelper(const std::string& until)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int stream = 0; stream < 3; ++stream) {
            ::close(stream);
        }
        const struct timespec tick = {0, 10 * 1000 * 1000};
        for (int ticks = 0; ticks < 6000 && ::access(until.c_str(), F_OK) != 0; ++ticks) {
            ::nanosleep(&tick, nullptr);
        }
        ::_exit(0);
    }
    journal({"helper", std::to_string(pid)});
}
#endif

// The call's name, then "bad-handle" when it is not the module's instance.
std::string checked(const char* name, void* handle)
{
    return handle == theInstance && handle != nullptr ? std::string(name) : std::string(name) + ":bad-handle";
}

// Throws when the script says so for this call of the module's instance.
void failIfScripted(const char* name, void* handle)
{
    if (handle == theInstance && handle != nullptr) {
        z2testmodule::failIfScripted(theInstance->script, name);
    }
}

void journalText(const char* name, void* handle, const char* value)
{
    journal({checked(name, handle), text(value)});
    failIfScripted(name, handle);
}

}  // namespace

Z2_EXPORT void* DllCreatePluginFrontal()
{
    journal({"DllCreatePluginFrontal"});
#ifdef Z2_CREATE_NULL
    return nullptr;
#else
    if (theInstance == nullptr) {
        theInstance = new Instance;
    }
    theInstance->script.load();
    z2testmodule::startCommand(theInstance->script.start);
#ifdef Z2_FORKS_HELPER
    forkHelper(theInstance->script.helper);
#endif
    z2testmodule::holdUntil(theInstance->script.holdLoad);
    return theInstance;
#endif
}

Z2_EXPORT void DllSetDllVersion2(void* h, const char* v) { journalText("DllSetDllVersion2", h, v); }
Z2_EXPORT void DllSetPluginDir2(void* h, const char* v) { journalText("DllSetPluginDir2", h, v); }
Z2_EXPORT void DllSetLogin2(void* h, const char* v) { journalText("DllSetLogin2", h, v); }
Z2_EXPORT void DllSetOrganization2(void* h, const char* v) { journalText("DllSetOrganization2", h, v); }
Z2_EXPORT void DllSetHostname2(void* h, const char* v) { journalText("DllSetHostname2", h, v); }
Z2_EXPORT void DllSetServer2(void* h, const char* v) { journalText("DllSetServer2", h, v); }
Z2_EXPORT void DllSetSuffix2(void* h, const char* v) { journalText("DllSetSuffix2", h, v); }
Z2_EXPORT void DllSetTicket2(void* h, const char* v) { journalText("DllSetTicket2", h, v); }
Z2_EXPORT void DllSetSessionId2(void* h, const char* v) { journalText("DllSetSessionId2", h, v); }
Z2_EXPORT void DllSetCertDirectory2(void* h, const char* v) { journalText("DllSetCertDirectory2", h, v); }
Z2_EXPORT void DllSetCertFileName2(void* h, const char* v) { journalText("DllSetCertFileName2", h, v); }
Z2_EXPORT void DllSetCaFileName2(void* h, const char* v) { journalText("DllSetCaFileName2", h, v); }
Z2_EXPORT void DllSetCertPassword2(void* h, const char* v) { journalText("DllSetCertPassword2", h, v); }
Z2_EXPORT void DllSetProxy2(void* h, const char* v) { journalText("DllSetProxy2", h, v); }

Z2_EXPORT void DllSetDownloadDelegate2(void* h, Delegate delegate)
{
    journal({checked("DllSetDownloadDelegate2", h), delegate != nullptr ? "delegate" : "(null)"});
    if (h == theInstance && theInstance != nullptr) {
        theInstance->delegate = delegate;
    }
}

Z2_EXPORT void DllStart2(void* h)
{
    journal({checked("DllStart2", h)});
    failIfScripted("DllStart2", h);
    if (h == theInstance && theInstance != nullptr) {
        z2testmodule::runDownloads(theInstance->script, theInstance->delegate);
        if (theInstance->background.joinable()) {
            theInstance->background.join();
        }
        if (!theInstance->script.background.empty()) {
            theInstance->background = std::thread(
                [downloads = theInstance->script.background, delegate = theInstance->delegate] {
                    z2testmodule::fetchAll(downloads, delegate);
                });
        }
    }
}

Z2_EXPORT void DllStop2(void* h)
{
    journal({checked("DllStop2", h)});
    if (h == theInstance && theInstance != nullptr && theInstance->background.joinable()) {
        theInstance->background.join();
    }
    failIfScripted("DllStop2", h);
}

Z2_EXPORT void DllExecute2(void* h, const char* a, const char* b, const char* c)
{
    journal({checked("DllExecute2", h), text(a), text(b), text(c)});
}

Z2_EXPORT char* DllGetErrors2(void* h)
{
    journal({checked("DllGetErrors2", h)});
    failIfScripted("DllGetErrors2", h);
#ifdef Z2_NULL_TEXTS
    return nullptr;
#else
    // Without a scripted batch the module asks to be closed, so that a run
    // always ends.
    std::string batch = "[{\"type\":8,\"reason\":1}]";
    if (h == theInstance && theInstance != nullptr) {
        z2testmodule::Script& script = theInstance->script;
        z2testmodule::holdUntil(script.hold);
        if (!script.batches.empty()) {
            batch = script.batches.front();
            script.batches.pop_front();
        } else if (!script.steady.empty()) {
            batch = script.steady;
        }
    }
    return z2testmodule::newText(batch);
#endif
}

Z2_EXPORT char* DllGetLogs2(void* h)
{
    journal({checked("DllGetLogs2", h)});
#ifdef Z2_NULL_TEXTS
    return nullptr;
#else
    return z2testmodule::newText("module log");
#endif
}

#ifndef Z2_WITHOUT_RELEASE
Z2_EXPORT void DllReleaseStr(char* value)
{
    journal({"DllReleaseStr", text(value)});
    std::free(value);
}
#endif

#ifndef Z2_WITHOUT_OPTIONAL
Z2_EXPORT void LaunchSafeResource(void* h, int kind, const char* service)
{
    journal({checked("LaunchSafeResource", h), std::to_string(kind), text(service)});
    failIfScripted("LaunchSafeResource", h);
    if (h == theInstance && theInstance != nullptr) {
        z2testmodule::runDownloads(theInstance->script, theInstance->delegate);
    }
}

Z2_EXPORT void DllAddSslServerCertificateName(void* h, const char* name)
{
    journalText("DllAddSslServerCertificateName", h, name);
}
#endif
