/*
 * Splits an entity tag into a weak flag and a bare value, and joins the two again for printing.
 */
#include "libs/http/etag.h"

namespace z2iveroded {
namespace http {

ETag::ETag(const String& text) : m_weak(false), m_value()
{
    String tag = text.trim();
    if (tag.starts("W/")) {
        m_weak = true;
        tag = tag.substr(2);
    }
    m_value = tag.trim('"');
}

String ETag::toString() const
{
    return String(m_weak ? "W/\"" : "\"") + m_value + "\"";
}

}  // namespace http
}  // namespace z2iveroded
