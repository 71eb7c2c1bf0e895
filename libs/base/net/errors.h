// The exceptions of the network stack and the one place where a system
// error number becomes one of them. Every failed socket call ends in a
// throw of the class that names its cause; callers catch by class. Also the
// small tests on results and error numbers that the socket code makes after
// each system call (they read errno, so call them on the failing thread
// before anything else can change it).
#pragma once

#include "libs/base/io.h"
#include "libs/base/string.h"

namespace z2iveroded {

// A socket failure whose cause has no class of its own; also a socket that
// is not open (or was closed by another thread between two tries).
class ESocket : public IOException {
public:
    ESocket(const String& name, const String& file, int line) : IOException(name, file, line) {}
    ESocket(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

class ESocketIntr : public ESocket {
public:
    ESocketIntr(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketIntr(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketAccess : public ESocket {
public:
    ESocketAccess(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketAccess(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketFault : public ESocket {
public:
    ESocketFault(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketFault(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketInvalid : public ESocket {
public:
    ESocketInvalid(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketInvalid(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// The process has no descriptor left (EMFILE).
class ESocketMFile : public ESocket {
public:
    ESocketMFile(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketMFile(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// EPIPE: the peer closed the connection before a write.
class ESocketDisconnection : public ESocket {
public:
    ESocketDisconnection(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketDisconnection(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// EAGAIN: a non-blocking call cannot proceed, or a receive or send
// time-out expired.
class ESocketWouldBlock : public ESocket {
public:
    ESocketWouldBlock(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketWouldBlock(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketInProgress : public ESocket {
public:
    ESocketInProgress(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketInProgress(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketNotSock : public ESocket {
public:
    ESocketNotSock(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketNotSock(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketMsgSize : public ESocket {
public:
    ESocketMsgSize(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketMsgSize(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketAddressInUse : public ESocket {
public:
    ESocketAddressInUse(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketAddressInUse(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketAddressNotAvailable : public ESocket {
public:
    ESocketAddressNotAvailable(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketAddressNotAvailable(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketNetDown : public ESocket {
public:
    ESocketNetDown(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketNetDown(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketNetReset : public ESocket {
public:
    ESocketNetReset(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketNetReset(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketConnectionAborted : public ESocket {
public:
    ESocketConnectionAborted(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketConnectionAborted(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// ECONNRESET; also a connect whose attempt ends with a pending error.
class ESocketConnectionReset : public ESocket {
public:
    ESocketConnectionReset(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketConnectionReset(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketNoBufs : public ESocket {
public:
    ESocketNoBufs(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketNoBufs(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketNotConnected : public ESocket {
public:
    ESocketNotConnected(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketNotConnected(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketShutDown : public ESocket {
public:
    ESocketShutDown(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketShutDown(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketConnectionRefused : public ESocket {
public:
    ESocketConnectionRefused(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketConnectionRefused(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketHostUnreachable : public ESocket {
public:
    ESocketHostUnreachable(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketHostUnreachable(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

class ESocketOpNotSupported : public ESocket {
public:
    ESocketOpNotSupported(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketOpNotSupported(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// An address that does not resolve (no code).
class ESocketLookupFailed : public ESocket {
public:
    ESocketLookupFailed(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketLookupFailed(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// A stream receive that got 0 bytes: the peer closed (no code).
class ESocketNullByteRecv : public ESocket {
public:
    ESocketNullByteRecv(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketNullByteRecv(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// A stream send that transferred 0 bytes (no code).
class ESocketNullByteSent : public ESocket {
public:
    ESocketNullByteSent(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketNullByteSent(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// Not thrown by the stack; part of the family for callers.
class ESocketConnection : public ESocket {
public:
    ESocketConnection(const String& name, const String& file, int line) : ESocket(name, file, line) {}
    ESocketConnection(int code, const String& name, const String& file, int line)
        : ESocket(code, name, file, line)
    {
    }
};

// The socket channel's readiness wait reported the error condition.
class ESocketIO : public IOException {
public:
    ESocketIO(const String& name, const String& file, int line) : IOException(name, file, line) {}
    ESocketIO(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

// Throws the class of the error with the number as its code; never
// returns. EAGAIN gives ESocketWouldBlock and EMFILE ESocketMFile; a number
// without a class of its own (0 and EBADF among them) is traced under
// "Socket", "raise" and gives a plain ESocket.
[[noreturn]] void socketRaise(int error);

// The error's tag with a blank on each side, such as " (DISCON) " for
// EPIPE; an unknown number as " (<number>) ", the number read unsigned.
String socketErrorString(int error);

// The calling thread's errno.
int socketErrorCode();
// errno is EAGAIN.
bool socketWouldBlock();
// errno is EINPROGRESS.
bool socketInProgress();
// A system call's result is negative.
bool socketIsError(int result);
// The result is negative and errno is EINTR: make the call again.
bool socketIsRetry(int result);
// EAGAIN or EINPROGRESS.
bool socketErrorIsInProgress(int error);
// The connection is gone: EPIPE, ECONNABORTED, ECONNRESET, ENOTCONN, ESHUTDOWN.
bool socketErrorIsFatal(int error);
bool socketErrorIsBadf(int error);

}  // namespace z2iveroded
