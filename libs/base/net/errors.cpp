/*
 * Turns system error numbers into exceptions and log tags, both driven by one table. socketRaise
 * looks the number up and calls the row's function, which throws the matching class; a number
 * without a row is logged and thrown as the base class. socketErrorString uses the same lookup for
 * its text. The remaining functions are small tests, some on the current errno and some on a
 * number the caller has saved.
 */
#include "libs/base/net/errors.h"

#include "libs/base/log.h"

#include <cerrno>

namespace z2iveroded {

namespace {

// A table cannot hold a type, so each class gets its own instance of this function and the table
// stores its address. The file and line in the exception are those of this throw, not of the
// failed call; the class and code tell the cause.
template <class E>
[[noreturn]] void raiseAs(int error, const char* name)
{
    throw E(error, name, __FILE__, __LINE__);
}

// One row per error that has a class or a tag of its own.
struct ErrorEntry {
    int error;
    const char* tag;
    const char* name;
    void (*raise)(int error, const char* name);  // never returns
};

// To give an error its own class, add one row; both lookups then pick it up. The search stops at
// the first match, so a second row for the same number would never be used.
const ErrorEntry errorTable[] = {
    {EINTR, " (INTR) ", "ESocketIntr", &raiseAs<ESocketIntr>},
    {EACCES, " (ACCES) ", "ESocketAccess", &raiseAs<ESocketAccess>},
    {EFAULT, " (FAULT) ", "ESocketFault", &raiseAs<ESocketFault>},
    {EINVAL, " (INVAL) ", "ESocketInvalid", &raiseAs<ESocketInvalid>},
    // Running out of descriptors must not return to the caller either.
    {EMFILE, " (MFILE) ", "ESocketMFile", &raiseAs<ESocketMFile>},
    {EPIPE, " (DISCON) ", "ESocketDisconnection", &raiseAs<ESocketDisconnection>},
    {EAGAIN, " (WOULDBLOCK) ", "ESocketWouldBlock", &raiseAs<ESocketWouldBlock>},
    {EINPROGRESS, " (INPROGRESS) ", "ESocketInProgress", &raiseAs<ESocketInProgress>},
    {ENOTSOCK, " (NOTSOCK) ", "ESocketNotSock", &raiseAs<ESocketNotSock>},
    {EMSGSIZE, " (MSGSIZE) ", "ESocketMsgSize", &raiseAs<ESocketMsgSize>},
    {EADDRINUSE, " (ADDRINUSE) ", "ESocketAddressInUse", &raiseAs<ESocketAddressInUse>},
    {EADDRNOTAVAIL, " (ADDRNOTAVAIL) ", "ESocketAddressNotAvailable", &raiseAs<ESocketAddressNotAvailable>},
    {ENETDOWN, " (NETDOWN) ", "ESocketNetDown", &raiseAs<ESocketNetDown>},
    {ENETRESET, " (NETRESET) ", "ESocketNetReset", &raiseAs<ESocketNetReset>},
    {ECONNABORTED, " (CONNABORTED) ", "ESocketConnectionAborted", &raiseAs<ESocketConnectionAborted>},
    {ECONNRESET, " (CONNRESET) ", "ESocketConnectionReset", &raiseAs<ESocketConnectionReset>},
    {ENOBUFS, " (NOBUFS) ", "ESocketNoBufs", &raiseAs<ESocketNoBufs>},
    {ENOTCONN, " (NOTCONN) ", "ESocketNotConnected", &raiseAs<ESocketNotConnected>},
    {ESHUTDOWN, " (SHUTDOWN) ", "ESocketShutDown", &raiseAs<ESocketShutDown>},
    {ECONNREFUSED, " (CONNREFUSED) ", "ESocketConnectionRefused", &raiseAs<ESocketConnectionRefused>},
    {EHOSTUNREACH, " (HOSTUNREACH) ", "ESocketHostUnreachable", &raiseAs<ESocketHostUnreachable>},
    {EOPNOTSUPP, " (OPNOTSUPP) ", "ESocketOpNotSupported", &raiseAs<ESocketOpNotSupported>},
};

const ErrorEntry* findError(int error)
{
    for (const ErrorEntry& entry : errorTable) {
        if (entry.error == error) {
            return &entry;
        }
    }
    return nullptr;
}

// A negative number shows as a large positive one: -1 becomes 4294967295 with a 32-bit int.
String unsignedText(int error)
{
    return toString(static_cast<unsigned int>(error));
}

}  // namespace

void socketRaise(int error)
{
    const ErrorEntry* entry = findError(error);
    if (entry != nullptr) {
        // Control does not come back from this call; otherwise a registered error would go on to
        // be logged as unregistered.
        entry->raise(error, entry->name);
    }
    // The number was passed by value, so the exception below carries the right code even if
    // logging changes errno.
    log(LOG_TRACE, "Socket", "raise", String("error not registered: ") + unsignedText(error));
    throw ESocket(error, "ESocket", __FILE__, __LINE__);
}

String socketErrorString(int error)
{
    const ErrorEntry* entry = findError(error);
    if (entry != nullptr) {
        return String(entry->tag);
    }
    return String(" (") + unsignedText(error) + ") ";
}

int socketErrorCode()
{
    return errno;
}

// Meaningful only right after a call has failed, because a successful call need not reset errno.
bool socketWouldBlock()
{
    return errno == EAGAIN;
}

bool socketInProgress()
{
    return errno == EINPROGRESS;
}

bool socketIsError(int result)
{
    return result < 0;
}

bool socketIsRetry(int result)
{
    // The sign is tested first: a call that returned 0 while an old EINTR is still in errno must
    // not be repeated.
    return result < 0 && errno == EINTR;
}

// Takes a saved number rather than reading errno, so it can be used after other calls have run.
bool socketErrorIsInProgress(int error)
{
    return error == EAGAIN || error == EINPROGRESS;
}

// Errors outside this list, such as EINTR, EAGAIN or ECONNREFUSED, give false.
bool socketErrorIsFatal(int error)
{
    return error == EPIPE || error == ECONNABORTED || error == ECONNRESET || error == ENOTCONN ||
           error == ESHUTDOWN;
}

// EBADF has no row in the table, so socketRaise reports it as a plain ESocket; this test tells it
// apart by number.
bool socketErrorIsBadf(int error)
{
    return error == EBADF;
}

}  // namespace z2iveroded
