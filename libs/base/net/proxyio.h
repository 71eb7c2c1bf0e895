// The base of the proxy connectors: a layer of the I/O channel whose
// connect opens a TCP connection to the proxy through the next layer
// (instead of to the target) and then runs the proxy's own exchange, which
// the subclasses add. Once connected it is transparent: reads, writes,
// selects and closes go to the next layer unchanged. Also the process-wide
// hook through which an application hears of failed proxy connections and
// refused credentials.
#pragma once

#include "libs/base/arch/socket_posix.h"
#include "libs/base/net/credentials.h"
#include "libs/base/nextio.h"

#include <functional>

namespace z2iveroded {

class ProxyIO : public NextIO {
public:
    // Implemented by the embedding application; called on the thread that
    // runs the connector's connect.
    class Notify {
    public:
        virtual ~Notify() = default;
        virtual void onConnectionFailed(ProxyIO& proxy) = 0;
        virtual void onCredentialsRefused(ProxyIO& proxy) = 0;
    };

    ProxyIO() = default;

    // Connects the next layer to the proxy address, whatever the target;
    // the transport's exceptions pass unchanged. ENextIO without a next
    // layer.
    void connect(const Address& target, unsigned int ms, IMutex& lock, const String& text) override;

    // The proxy as "host:port" ("[v6]:port" for IPv6).
    void setProxy(const String& address) { m_proxy = address; }
    String getProxy() const { return m_proxy; }
    Credentials& getCredentials() { return m_credentials; }
    const Credentials& getCredentials() const { return m_credentials; }

    // A plain static without a lock: set once, before any connector runs;
    // the caller keeps the object alive. There is no way to clear it.
    static void setNotify(Notify& notify) { ms_notify = &notify; }
    static bool hasNotify() { return ms_notify != nullptr; }
    // Stops the process when none has been set (check "ms_notify").
    static Notify& getNotify();

protected:
    // While one lives, a reply is awaited: each receive of this layer into
    // a buffer (as every read makes) first waits for data with what is left
    // of ms (with the receive's lock), and when nothing comes in that time
    // calls timedOut, which throws the connector's exception. So ms bounds
    // the whole reply, not only its first byte. One at a time, on the thread
    // that runs connect.
    class ReplyTime {
    public:
        ReplyTime(ProxyIO& proxy, unsigned int ms, std::function<void()> timedOut);
        ~ReplyTime();
        ReplyTime(const ReplyTime&) = delete;
        ReplyTime& operator=(const ReplyTime&) = delete;

        // Milliseconds left, 0 once passed.
        unsigned int left() const { return m_deadline.left(); }

    private:
        friend class ProxyIO;

        ProxyIO& m_proxy;
        sys::Deadline m_deadline;
        std::function<void()> m_timedOut;
    };

    // Forwarded; bounded by the ReplyTime that lives, if one does.
    int recv(void* buffer, int size, IMutex& lock) override;

    // The decimal port text of a target as a number from 0 to 65535; false
    // for anything else.
    static bool portNumber(const String& text, unsigned short& port);

    // Tell the hook, when one is set.
    void notifyConnectionFailed();
    void notifyCredentialsRefused();

private:
    Credentials m_credentials;
    String m_proxy;
    const ReplyTime* m_reply = nullptr;

    static Notify* ms_notify;
};

}  // namespace z2iveroded
