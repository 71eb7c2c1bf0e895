// The process-wide objects of the toolkit, in the order in which the process
// builds them (and destroys them in reverse). Objects that code elsewhere may
// use before this unit's constructors run are constant-initialised.
#include "libs/base/arch/constinit.h"
#include "libs/base/autoptr.h"
#include "libs/base/console.h"
#include "libs/base/cosmictick.h"
#include "libs/base/disposeguard.h"
#include "libs/base/event.h"
#include "libs/base/exception.h"
#include "libs/base/imutex.h"
#include "libs/base/io.h"
#include "libs/base/log.h"
#include "libs/base/memory.h"
#include "libs/base/memoryblockpool.h"
#include "libs/base/net/selectconfig.h"
#include "libs/base/net/socketdata.h"
#include "libs/base/net/socketicmpio.h"
#include "libs/base/net/socketio.h"
#include "libs/base/net/socketservericmpio.h"
#include "libs/base/net/socketserverudpio.h"
#include "libs/base/net/socketudpio.h"
#include "libs/base/peer.h"
#include "libs/base/socketinitializer.h"
#include "libs/base/string.h"
#include "libs/base/synchrothread.h"
#include "libs/base/thread.h"
#include "libs/base/threadmanager.h"
#include "libs/base/tls/tlsio.h"
#include "libs/base/tls/tlsserverio.h"
#include "libs/openssl/tls_wrapper.h"

namespace z2iveroded {

Z2_CONSTINIT MemoryBlockPool memoryBlockPool;
Z2_CONSTINIT const String String::null;
Z2_CONSTINIT const Memory Memory::null;
namespace {
// The storage of nomutex runs no destructor (see imutex.h).
union ImmortalNoMutex {
    constexpr ImmortalNoMutex() : mutex() {}
    ~ImmortalNoMutex() {}
    NoMutex mutex;
};
Z2_CONSTINIT ImmortalNoMutex immortalNoMutex;
}  // namespace
Z2_CONSTINIT NoMutex& nomutex = immortalNoMutex.mutex;
InternalMutex Exception::ms_mutex;
ThreadManager threadManager;
// Null until built, and read only while the exit gate is open.
gc::Pointer<MapThread> ThreadPrivateBase::ms_threads(new MapThread);
SynchroThread ThreadPrivateBase::ms_synchro(5000);
// Null until the console is built (zero before any constructor runs): log
// calls before then are dropped. Its writer thread starts here.
gc::Pointer<Console> console(new Console);
// Stops and joins the writer thread at exit, before the console goes.
AutoGeneric<Console, bool> _console_autoquit(console.uget(), &Console::quit_and_join);
Peer Peer::null;
SocketInitializer SocketInitializer::singleton;
Z2_CONSTINIT SelectConfig SelectConfig::singleton;
IO::Create IO::ms_create;
Z2_CONSTINIT IO::Terminal IO::ms_terminal;
SocketIO::Initializer SocketIO::Initializer::singleton;
SocketServerUdpIO::Initializer SocketServerUdpIO::Initializer::singleton;
SocketUdpIO::Initializer SocketUdpIO::Initializer::singleton;
SocketIcmpIO::Initializer SocketIcmpIO::Initializer::singleton;
SocketServerIcmpIO::Initializer SocketServerIcmpIO::Initializer::singleton;
SocketData SocketIO::ms_data;
TlsIO::Initializer TlsIO::Initializer::singleton;
TlsServerIO::Initializer TlsServerIO::Initializer::singleton;
EventManager callback(true, "main", 1000, Thread::PRIORITY_MAX);
EventManager recycle(true, "recycle", 1000, Thread::PRIORITY_MIDDLE);
gc::DisposeGuard gc::disposeGuard;
CosmicTickInitializer cosmicTickInitializer;

// Last: OpenSSL's process set-up, after its TLS lock, so OpenSSL works from
// the first line of main and goes first at exit.
Mutex tls::TLSMutex;
tls::TLSInitializer tls::tlsinitializer;

}  // namespace z2iveroded
