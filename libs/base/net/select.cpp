/*
 * Waits for one descriptor through select or poll behind a common interface, with Selector1
 * forwarding to the implementation it created. A wait is the sequence reset, select, result with
 * the same flags, since reset prepares only what was asked and result narrows the flags to what
 * holds.
 */
#include "libs/base/net/select.h"

#include "libs/base/exception.h"
#include "libs/base/log.h"

#include <cerrno>

namespace z2iveroded {

// FD_SET with a descriptor of FD_SETSIZE or more writes past the set.
bool Select1::watchable() const
{
    return m_descriptor >= 0 && m_descriptor < FD_SETSIZE;
}

void Select1::reset(const Select& flags)
{
    if (!watchable()) {
        return;
    }
    const bool asked[] = {flags.read, flags.write, flags.error};
    fd_set* sets[] = {&m_read, &m_write, &m_error};
    for (int i = 0; i < 3; ++i) {
        if (asked[i]) {
            FD_ZERO(sets[i]);
            FD_SET(m_descriptor, sets[i]);
        }
    }
}

int Select1::select(const Select& flags, unsigned int ms)
{
    if (!watchable()) {
        // No system call has run to set errno, so it is set here for the caller.
        errno = EINVAL;
        return -1;
    }
    timeval wait;
    wait.tv_sec = static_cast<time_t>(ms / 1000);
    wait.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    // The first argument is the highest descriptor plus one. Sets that were not asked for are
    // passed as null because reset left them unprepared. The call overwrites the others with the
    // ready descriptors, hence a reset before each wait.
    return ::select(m_descriptor + 1, flags.read ? &m_read : nullptr, flags.write ? &m_write : nullptr,
                    flags.error ? &m_error : nullptr, &wait);
}

void Select1::result(Select& flags)
{
    const bool known = watchable();
    flags.read = flags.read && known && FD_ISSET(m_descriptor, &m_read);
    flags.write = flags.write && known && FD_ISSET(m_descriptor, &m_write);
    flags.error = flags.error && known && FD_ISSET(m_descriptor, &m_error);
}

void Poll1::reset(const Select& flags)
{
    // The descriptor is copied here, so a later change of the field is seen only after the next
    // reset. poll ignores a negative one and simply runs into the time-out.
    m_entry.fd = m_descriptor;
    m_entry.events = static_cast<short>((flags.read ? POLLIN : 0) | (flags.write ? POLLOUT : 0));
    m_entry.revents = 0;
}

int Poll1::select(const Select&, unsigned int ms)
{
    return ::poll(&m_entry, 1, static_cast<int>(ms));
}

void Poll1::result(Select& flags)
{
    flags.read = flags.read && (m_entry.revents & POLLIN) != 0;
    flags.write = flags.write && (m_entry.revents & POLLOUT) != 0;
    flags.error = flags.error && (m_entry.revents & POLLERR) != 0;
}

Selector1::Selector1(SelectMethod method, const int& descriptor) : m_implementation(nullptr)
{
    switch (method) {
    case SelectMethod::SELECT:
        m_implementation = new Select1(descriptor);
        break;
    case SelectMethod::POLL:
        m_implementation = new Poll1(descriptor);
        break;
    // AUTO ends here too; SelectConfig::get resolves it beforehand.
    default:
        log(LOG_ERROR, "Selector1", "Selector1", "Bug, bad selector config");
        throw Exception("Exception", __FILE__, __LINE__);
    }
}

Selector1::~Selector1()
{
    delete m_implementation;
}

}  // namespace z2iveroded
