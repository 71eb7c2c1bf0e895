// The layered byte-stream channel. A chain of layers ends in a terminal
// layer that owns the socket; every operation of this base goes to the next
// layer when there is one, so a layer overrides only what it changes. The
// exact-length, line and delimiter reads and the exact-length write are
// built here on top of the channel's own recv and send. The static registry
// creates channels by side and transport, or layers by name, from factories
// registered at start-up.
//
// Channels are reference counted (hold them in gc::Pointer<IO>). A channel
// is used by one thread at a time; the operations that may block take the
// caller's lock (nomutex when it holds none) and pass it down unchanged to
// the terminal layer, which releases it while it waits. The registry has no
// lock: it is written during static initialisation and destruction only.
#pragma once

#include "libs/base/address.h"
#include "libs/base/dict.h"
#include "libs/base/exception.h"
#include "libs/base/gcpointer.h"
#include "libs/base/imutex.h"
#include "libs/base/memory.h"
#include "libs/base/string.h"

namespace z2iveroded {

// The failures of every channel; thrown without a log line unless stated.
class IOException : public Exception {
public:
    IOException(const String& name, const String& file, int line) : Exception(name, file, line) {}
    IOException(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A NextIO layer asked to forward without a next layer; also the base of the
// proxy and TLS layer exceptions.
class ENextIO : public IOException {
public:
    ENextIO(const String& name, const String& file, int line) : IOException(name, file, line) {}
    ENextIO(int code, const String& name, const String& file, int line)
        : IOException(code, name, file, line)
    {
    }
};

class IO : public gc::ObjectDelete {
public:
    // The side: listening or accepting, and connecting.
    enum Type : int { SERVER = 0, CLIENT = 1 };
    // The transport of a terminal channel.
    enum Mode : int { TCP = 0, UDP = 1, ICMP = 2 };
    // Returns a new, unconnected channel (reference count 0) that the
    // caller takes over.
    typedef IO* (*Factory)();

    IO() = default;
    IO(const IO&) = delete;
    IO& operator=(const IO&) = delete;
    ~IO() override = default;

    // "Guarded" below: with a next layer the call goes there, without one
    // the stated neutral answer is given. "Forwarded": the call always goes
    // to getNext(), which throws IOException (ENextIO for a NextIO) when
    // there is no next layer.

    // The layer that holds the TLS configuration. Guarded; null.
    virtual gc::Pointer<const IO> getTlsDataHolder() const;
    virtual gc::Pointer<IO> getTlsDataHolder();
    // Receive and send time-outs in milliseconds. Guarded; nothing.
    virtual void recvtimeout(int ms);
    virtual void sendtimeout(int ms);
    // Open and usable. Guarded; false.
    virtual bool valid() const;
    // This channel's own valid() unless a layer refines it per direction.
    virtual bool validForRead() const;
    virtual bool validForWrite() const;
    // Forwarded.
    virtual void setNonBlockingMode();
    virtual void setBlockingMode();
    // Creates the underlying resource without connecting. Guarded; nothing.
    virtual void create();
    // Waits up to ms for an incoming connection; a new channel that the
    // caller takes over, or null. Forwarded.
    virtual IO* accept(unsigned int ms, IMutex& lock);
    // The text goes down unchanged to the terminal layer. Forwarded.
    virtual void connect(const Address& address, unsigned int ms, IMutex& lock, const String& text);
    // The flag and the text go down unchanged to the terminal layer. Forwarded.
    virtual void listen(const Address& address, bool flag, int backlog, const String& text);
    // Guarded; nothing.
    virtual void shutdown(int how);
    virtual void close();
    virtual void abort();
    // At most size bytes; the count received. Forwarded.
    virtual int recv(void* buffer, int size, IMutex& lock);
    virtual Memory recv(int size, IMutex& lock);
    // The count accepted. Forwarded.
    virtual int send(const void* data, int size, IMutex& lock);
    virtual int send(const String& data, IMutex& lock);

    // Exactly size bytes through this channel's recv; IOException (after a
    // TRACE line) when a recv delivers nothing. Bytes already read stay in
    // the buffer.
    virtual int read(void* buffer, int size, IMutex& lock);
    virtual String read(int size, IMutex& lock);
    // One byte per call up to LF; CRs are dropped. IOException when limit
    // runs out first (a line holds at most limit - 1 bytes besides CRs).
    virtual String readLine(unsigned int limit, IMutex& lock);
    // Exactly size bytes through this channel's send; IOException (after a
    // TRACE line) when a send accepts nothing.
    virtual int write(const void* data, int size, IMutex& lock);
    // Appends to out up to and including the first occurrence of the
    // delimiter, never reading past it; true when found, false once out
    // holds limit bytes or more without it. The limit is tested after each
    // miss, so at least one read of the delimiter's length happens. An
    // empty delimiter stops the process (check "size != 0").
    virtual bool read(String& out, const String& delimiter, unsigned int limit, IMutex& lock);
    // The same with a one-byte delimiter: at most limit bytes, one per call.
    virtual bool read(String& out, char delimiter, unsigned int limit, IMutex& lock);
    virtual int write(const String& data, IMutex& lock);

    // Only NextIO layers hold a next layer: here setNext and getNext throw
    // IOException, hasNext is false and removeNext does nothing.
    virtual void setNext(gc::Pointer<IO>& next);
    virtual gc::Pointer<IO> getNext();
    virtual gc::Pointer<IO> getNext() const;
    virtual bool hasNext() const;
    virtual void removeNext();

    // Waits up to ms for data to read. Forwarded.
    virtual bool select(unsigned int ms, IMutex& lock);
    // Told whether the layer below has data, whether this layer has data
    // for its reader. Forwarded.
    virtual bool softSelect(bool ready);
    // Guarded; the unset address.
    virtual Address getRemoteHost() const;
    virtual Address getLocalHost() const;
    // Guarded; empty.
    virtual String getAttribute(const String& key) const;
    // Guarded; false.
    virtual bool isOldNuvoraPki() const;
    // Guarded; -1.
    virtual int getSocket();
    // Forwarded.
    virtual Mode getMode() const;

    // toString(getMode()); fails as getMode() does.
    String getModeString() const;

    // The registry's tables.
    class Terminal {
    public:
        constexpr Terminal() : m_factories{} {}
        Factory get(Type type, Mode mode) const { return m_factories[type][mode]; }
        void set(Factory factory, Type type, Mode mode) { m_factories[type][mode] = factory; }

    private:
        // A row per side, a column per mode (the fourth is never filled).
        Factory m_factories[2][4];
    };

    class Create {
    public:
        StringDict<Factory, NoMutex>& operator[](int type) { return m_layers[type]; }

    private:
        StringDict<Factory, NoMutex> m_layers[2];
    };

    // A static registration of a layer: adds the factory under a name for a
    // side and removes it again when destroyed at exit. An entry already
    // gone by then is traced, never thrown out of the destructor.
    class LayerInitializer {
    public:
        // The name must live as long as the entry (a literal).
        LayerInitializer(const char* name, Factory factory, Type type);
        ~LayerInitializer();
        LayerInitializer(const LayerInitializer&) = delete;
        LayerInitializer& operator=(const LayerInitializer&) = delete;

    private:
        const char* m_name;
        Type m_type;
    };

    // The type must be 0 or 1 and the mode 0 to 3; nothing checks them.
    // Replaces what the cell held.
    static void terminal(Factory factory, Type type, Mode mode);
    // Inserts the name, or gives an existing entry the new factory. The
    // char const* form keeps the caller's bytes: the name must outlive the entry.
    static void add(const String& name, Factory factory, Type type);
    static void add(const char* name, Factory factory, Type type);
    // IOException when the name is not registered for that side.
    static void remove(const String& name, Type type);
    static void remove(const char* name, Type type);
    // A new channel from the factory; IOException for an empty cell or an
    // unknown name. A layer from a name still needs setNext before use.
    static IO* create(Type type, Mode mode);
    static IO* create(const String& name, Type type);
    static IO* create(const char* name, Type type);

    static Create ms_create;
    static Terminal ms_terminal;
};

// "TCP", "UDP", "ICMP"; empty for any other value.
String toString(IO::Mode mode);

}  // namespace z2iveroded
