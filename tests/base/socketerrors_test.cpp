/*
 * Checks how socket error numbers become exceptions, printable tags and yes-or-no answers. For the
 * table test, raise() calls socketRaise and reduces the caught exception to a Raised record, which
 * is compared with the expected class, name and code. Other tests catch the exception themselves,
 * because they look at its exact dynamic type, at the trace left for an unregistered number, or at
 * copying. The predicates come last: first those given a number or a call result, then those that
 * depend on errno.
 */
#include "libs/base/net/errors.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <typeinfo>

namespace z2iveroded {
namespace {

// The class that socketRaise throws, with its name text and code.
struct Raised {
    // The text of type_info::name() is implementation-defined, so the table test compares it with
    // name() of the expected type instead of a literal.
    std::string type;
    std::string text;
    int code;
};

// True only for exactly E: typeid on a reference to a polymorphic object yields its dynamic type,
// so an object of a class derived from E gives false, where a catch clause or dynamic_cast would
// accept it.
template <class E>
bool is(const ESocket& e)
{
    return typeid(e) == typeid(E);
}

// Catching by reference keeps the dynamic type for typeid. The text is cut before its first colon,
// or kept whole when it has none. Should socketRaise return, the type "nothing" makes the caller's
// comparison fail.
Raised raise(int error)
{
    try {
        socketRaise(error);
    } catch (const ESocket& e) {
        const std::string text = e.toString().str();
        return {typeid(e).name(), text.substr(0, text.find(':')), e.getErrorCode()};
    }
    return {"nothing", "", 0};
}

struct RaiseCase {
    int error;
    // A type_info object lives until the program ends, so holding a reference to it is enough.
    const std::type_info& type;
    const char* name;
};

TEST(SocketRaise, ThrowsTheClassOfEachRegisteredErrorWithTheNumberAsCode)
{
    const RaiseCase cases[] = {
        {EINTR, typeid(ESocketIntr), "ESocketIntr"},
        {EACCES, typeid(ESocketAccess), "ESocketAccess"},
        {EFAULT, typeid(ESocketFault), "ESocketFault"},
        {EINVAL, typeid(ESocketInvalid), "ESocketInvalid"},
        {EMFILE, typeid(ESocketMFile), "ESocketMFile"},
        {EPIPE, typeid(ESocketDisconnection), "ESocketDisconnection"},
        {EAGAIN, typeid(ESocketWouldBlock), "ESocketWouldBlock"},
        {EWOULDBLOCK, typeid(ESocketWouldBlock), "ESocketWouldBlock"},
        {EINPROGRESS, typeid(ESocketInProgress), "ESocketInProgress"},
        {ENOTSOCK, typeid(ESocketNotSock), "ESocketNotSock"},
        {EMSGSIZE, typeid(ESocketMsgSize), "ESocketMsgSize"},
        {EADDRINUSE, typeid(ESocketAddressInUse), "ESocketAddressInUse"},
        {EADDRNOTAVAIL, typeid(ESocketAddressNotAvailable), "ESocketAddressNotAvailable"},
        {ENETDOWN, typeid(ESocketNetDown), "ESocketNetDown"},
        {ENETRESET, typeid(ESocketNetReset), "ESocketNetReset"},
        {ECONNABORTED, typeid(ESocketConnectionAborted), "ESocketConnectionAborted"},
        {ECONNRESET, typeid(ESocketConnectionReset), "ESocketConnectionReset"},
        {ENOBUFS, typeid(ESocketNoBufs), "ESocketNoBufs"},
        {ENOTCONN, typeid(ESocketNotConnected), "ESocketNotConnected"},
        {ESHUTDOWN, typeid(ESocketShutDown), "ESocketShutDown"},
        {ECONNREFUSED, typeid(ESocketConnectionRefused), "ESocketConnectionRefused"},
        {EHOSTUNREACH, typeid(ESocketHostUnreachable), "ESocketHostUnreachable"},
        {EOPNOTSUPP, typeid(ESocketOpNotSupported), "ESocketOpNotSupported"},
    };
    for (const RaiseCase& c : cases) {
        // The checks are the same for each row, so the trace tells which row failed.
        SCOPED_TRACE(c.name);
        const Raised raised = raise(c.error);
        EXPECT_EQ(c.type.name(), raised.type);
        EXPECT_EQ(c.name, raised.text);
        EXPECT_EQ(c.error, raised.code);
    }
}

TEST(SocketRaise, AnUnregisteredNumberIsTracedAndGivesAPlainSocketException)
{
    for (int error : {EBADF, 0}) {
        SCOPED_TRACE(error);
        // Created inside the loop so that each number is checked against its own single trace.
        z2test::LogCapture capture;
        // The more derived class is caught first, because the IOException handler would accept an
        // ESocketInvalid as well. That second handler also shows that the error code can be read
        // through the base class.
        try {
            socketRaise(error);
            FAIL() << "no throw";
        } catch (const ESocketInvalid&) {
            FAIL() << "caught as ESocketInvalid";
        } catch (const IOException& e) {
            const ESocket* plain = dynamic_cast<const ESocket*>(&e);
            ASSERT_NE(nullptr, plain);
            EXPECT_TRUE(is<ESocket>(*plain));
            EXPECT_EQ(error, e.getErrorCode());
        }
        EXPECT_EQ(std::vector<std::string>{"error not registered: " + std::to_string(error)},
                  capture.texts("Socket", "raise"));
    }
}

// Converted to a 32-bit unsigned number, -1 becomes 2^32 - 1 = 4294967295, which is what the trace
// prints.
TEST(SocketRaise, ANegativeNumberIsTracedUnsigned)
{
    z2test::LogCapture capture;
    EXPECT_THROW(socketRaise(-1), ESocket);
    EXPECT_EQ(std::vector<std::string>{"error not registered: 4294967295"}, capture.texts("Socket", "raise"));
}

TEST(SocketRaise, ACaughtExceptionCanBeCopiedAndThrownAgain)
{
    try {
        socketRaise(EAGAIN);
    } catch (const ESocketWouldBlock& e) {
        const ESocketWouldBlock copy(e);
        // A throw expression copies its operand by static type, so the class has to be copyable
        // and the rethrown object is again an ESocketWouldBlock.
        EXPECT_THROW(throw copy, ESocketWouldBlock);
        EXPECT_EQ(e.toString(), copy.toString());
    }
}

TEST(SocketErrorString, GivesTheTagOfEachErrorAndTheNumberOfAnyOther)
{
    const struct {
        int error;
        const char* tag;
    } cases[] = {
        {EINTR, " (INTR) "},
        {EACCES, " (ACCES) "},
        {EFAULT, " (FAULT) "},
        {EINVAL, " (INVAL) "},
        {EMFILE, " (MFILE) "},
        {EPIPE, " (DISCON) "},
        {EAGAIN, " (WOULDBLOCK) "},
        {EINPROGRESS, " (INPROGRESS) "},
        {ENOTSOCK, " (NOTSOCK) "},
        {EMSGSIZE, " (MSGSIZE) "},
        {EADDRINUSE, " (ADDRINUSE) "},
        {EADDRNOTAVAIL, " (ADDRNOTAVAIL) "},
        {ENETDOWN, " (NETDOWN) "},
        {ENETRESET, " (NETRESET) "},
        {ECONNABORTED, " (CONNABORTED) "},
        {ECONNRESET, " (CONNRESET) "},
        {ENOBUFS, " (NOBUFS) "},
        {ENOTCONN, " (NOTCONN) "},
        {ESHUTDOWN, " (SHUTDOWN) "},
        {ECONNREFUSED, " (CONNREFUSED) "},
        {EHOSTUNREACH, " (HOSTUNREACH) "},
        {EOPNOTSUPP, " (OPNOTSUPP) "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.tag), socketErrorString(c.error).str());
    }
    // A number without a tag is printed in decimal inside the same blanks and brackets, so 9 gives
    // " (9) ".
    EXPECT_EQ(" (" + std::to_string(EBADF) + ") ", socketErrorString(EBADF).str());
    EXPECT_EQ(std::string(" (4294967295) "), socketErrorString(-1).str());
}

TEST(SocketErrorPredicates, ClassifyErrorNumbersAndResults)
{
    EXPECT_TRUE(socketErrorIsInProgress(EAGAIN));
    EXPECT_TRUE(socketErrorIsInProgress(EINPROGRESS));
    EXPECT_FALSE(socketErrorIsInProgress(EINTR));
    for (int fatal : {EPIPE, ECONNABORTED, ECONNRESET, ENOTCONN, ESHUTDOWN}) {
        EXPECT_TRUE(socketErrorIsFatal(fatal)) << fatal;
    }
    EXPECT_FALSE(socketErrorIsFatal(ECONNREFUSED));
    EXPECT_TRUE(socketErrorIsBadf(EBADF));
    EXPECT_FALSE(socketErrorIsBadf(EINVAL));
    // The argument here is the result of a socket call, not an error number: -1 means failure and
    // 0 does not.
    EXPECT_TRUE(socketIsError(-1));
    EXPECT_FALSE(socketIsError(0));
}

TEST(SocketErrorPredicates, ReadTheCallingThreadsErrno)
{
    // A retry needs both a failed result and EINTR in errno, so the result 0 gives false although
    // errno still holds EINTR.
    errno = EINTR;
    EXPECT_TRUE(socketIsRetry(-1));
    EXPECT_FALSE(socketIsRetry(0));
    // Reading EINTR here also shows that the two calls above left errno untouched.
    EXPECT_EQ(EINTR, socketErrorCode());
    errno = EAGAIN;
    EXPECT_FALSE(socketIsRetry(-1));
    EXPECT_TRUE(socketWouldBlock());
    // Narrower than socketErrorIsInProgress, which accepts EAGAIN too: here EAGAIN means only
    // "would block".
    EXPECT_FALSE(socketInProgress());
    errno = EINPROGRESS;
    EXPECT_TRUE(socketInProgress());
}

}  // namespace
}  // namespace z2iveroded
