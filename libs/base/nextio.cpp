/*
 * Keeps the link to the next layer in one reference, m_next; getNext throws while it is empty, so
 * a caller that is unsure asks hasNext first.
 */
#include "libs/base/nextio.h"

namespace z2iveroded {

void NextIO::setNext(gc::Pointer<IO>& next)
{
    m_next = next;
}

gc::Pointer<IO> NextIO::getNext()
{
    if (!m_next.valid()) {
        throw ENextIO("ENextIO", __FILE__, __LINE__);
    }
    return m_next;
}

gc::Pointer<IO> NextIO::getNext() const
{
    if (!m_next.valid()) {
        throw ENextIO("ENextIO", __FILE__, __LINE__);
    }
    return m_next;
}

bool NextIO::hasNext() const
{
    return m_next.valid();
}

void NextIO::removeNext()
{
    m_next.clear();
}

}  // namespace z2iveroded
