/*
 * Judges a gateway's name once, at construction, and keeps the raw text beside an optional plain
 * copy, so that later callers test or require the verdict without judging again.
 */
#include "apps/darudazudadu/gatewayname.h"

#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/exceptions.h"
#include "libs/base/confhelper.h"
#include "libs/base/log.h"

namespace z2iveroded {

GatewayName::GatewayName(const String& text) : m_text(text)
{
    // For "a/b" m_plain stays empty, while m_text still holds "a/b" for the refusal's log line.
    if (DownloadManager::isPlainFileName(text)) {
        m_plain = PlainName(text);
    }
}

GatewayName::GatewayName(const char* text) : GatewayName(copy(text)) {}

GatewayName GatewayName::readKey(IKeyReader& reader, const char* key)
{
    String text;
    // A name that is not plain passes here without an exception; it throws only at require.
    ConfReadHelper::readKey(reader, key, text, 1);
    return GatewayName(text);
}

const PlainName& GatewayName::require(const char* logClass, const char* method) const
{
    if (!m_plain) {
        // This call never returns, so the dereference below always finds a value.
        refuseGatewayName(logClass, method, m_text);
    }
    return *m_plain;
}

void refuseGatewayName(const char* logClass, const char* method, const String& name)
{
    log(LOG_ERROR, logClass, method, String("Refusing name '") + name + "' from the gateway");
    throw EClientConfiguration("EClientConfiguration", __FILE__, __LINE__);
}

}  // namespace z2iveroded
