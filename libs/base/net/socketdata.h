// The storable options of TCP sockets: receive and send time-outs, the
// no-delay flag and a selection method. The socket channel's process-wide
// instance (SocketIO::ms_data) gives listening sockets and accepted
// connections their time-outs and no-delay flag; the method is carried
// along but applied by nothing (SelectConfig is configured on its own).
#pragma once

#include "libs/base/net/selectconfig.h"
#include "libs/base/serialize.h"

namespace z2iveroded {

class SocketData : public ISerialize {
public:
    // Time-outs 90000 ms, no-delay on, method auto.
    SocketData() = default;
    SocketData(const SocketData&) = default;
    SocketData& operator=(const SocketData&) = default;

    unsigned int getRecvTimeout() const { return m_recvTimeout; }
    void setRecvTimeout(unsigned int ms) { m_recvTimeout = ms; }
    unsigned int getSendTimeout() const { return m_sendTimeout; }
    void setSendTimeout(unsigned int ms) { m_sendTimeout = ms; }
    bool getTcpNoDelay() const { return m_noDelay; }
    void setTcpNoDelay(bool on) { m_noDelay = on; }
    SelectMethod getSelectMethod() const { return m_method; }
    void setSelectMethod(SelectMethod method) { m_method = method; }

    bool operator!=(const SocketData& other) const;

    // Keyed: "recv-timeout", "send-timeout", "nodelay", "selectmethod", in
    // that order. Loading reads each key that is present on its own: a
    // failing one is traced and skipped, a missing one leaves its field.
    void write(IKeyReader& reader) override;
    void read(IKeyWriter& writer) const override;
    // Positional: the two time-outs, the flag, the method's word.
    void write(IReader& reader) override;
    void read(IWriter& writer) const override;

private:
    unsigned int m_recvTimeout = 90000;
    unsigned int m_sendTimeout = 90000;
    bool m_noDelay = true;
    SelectMethod m_method;
};

}  // namespace z2iveroded
