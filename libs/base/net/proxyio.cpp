/*
 * Redirects a connection to the proxy and puts a time limit on its replies. A living ReplyTime
 * registers itself in m_reply, and recv looks there before each receive.
 */
#include "libs/base/net/proxyio.h"

#include "libs/base/check.h"

#include <utility>

namespace z2iveroded {

ProxyIO::Notify* ProxyIO::ms_notify = nullptr;

void ProxyIO::connect(const Address&, unsigned int ms, IMutex& lock, const String& text)
{
    getNext()->connect(Address(m_proxy), ms, lock, text);
}

ProxyIO::ReplyTime::ReplyTime(ProxyIO& proxy, unsigned int ms, std::function<void()> timedOut)
    : m_proxy(proxy), m_deadline(ms), m_timedOut(std::move(timedOut))
{
    // Here m_proxy is the connector itself, not its address text.
    m_proxy.m_reply = this;
}

ProxyIO::ReplyTime::~ReplyTime()
{
    // Clears rather than restores, so a nested ReplyTime would leave the outer one without effect.
    m_proxy.m_reply = nullptr;
}

int ProxyIO::recv(void* buffer, int size, IMutex& lock)
{
    // left() shrinks between receives: of 5000 ms with 3000 spent, the next wait gets 2000.
    if (m_reply != nullptr && !select(m_reply->left(), lock)) {
        m_reply->m_timedOut();
    }
    return NextIO::recv(buffer, size, lock);
}

ProxyIO::Notify& ProxyIO::getNotify()
{
    stopUnless(ms_notify != nullptr, "ms_notify");
    return *ms_notify;
}

bool ProxyIO::portNumber(const String& text, unsigned short& port)
{
    // Five digits reach at most 99999, so value cannot overflow; "65536" fails the range check
    // below.
    if (text.empty() || text.length() > 5) {
        return false;
    }
    unsigned int value = 0;
    for (unsigned int i = 0; i < text.length(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned int>(text[i] - '0');
    }
    if (value > 0xFFFF) {
        return false;
    }
    port = static_cast<unsigned short>(value);
    return true;
}

void ProxyIO::notifyConnectionFailed()
{
    if (hasNotify()) {
        getNotify().onConnectionFailed(*this);
    }
}

void ProxyIO::notifyCredentialsRefused()
{
    if (hasNotify()) {
        getNotify().onCredentialsRefused(*this);
    }
}

}  // namespace z2iveroded
