// Readiness selection of one socket descriptor: which of readable, writable
// and an error condition hold, awaited through the select or the poll
// system call. A socket keeps the method the process-wide SelectConfig gave
// when the socket was built, and each of its waits builds a Selector1 of
// that method: threads waiting on one socket at once never share an entry.
#pragma once

#include "libs/base/net/selectconfig.h"

#include <poll.h>
#include <sys/select.h>

namespace z2iveroded {

// The conditions asked (set by the caller) and, after a wait, those that
// hold. Flags that were not asked stay false.
struct Select {
    bool read = false;
    bool write = false;
    bool error = false;
};

// A selector watches the descriptor field it was built over (a reference,
// so it always sees the field's current value). reset() prepares a wait for
// the asked flags, select() waits up to ms and returns the system call's
// result (negative with errno on failure, 0 on time-out), result() writes
// back which asked flags hold. Used by one thread at a time.
class ISelector1 {
public:
    ISelector1() = default;
    ISelector1(const ISelector1&) = delete;
    ISelector1& operator=(const ISelector1&) = delete;
    virtual ~ISelector1() = default;

    virtual void reset(const Select& flags) = 0;
    virtual int select(const Select& flags, unsigned int ms) = 0;
    virtual void result(Select& flags) = 0;
};

// Over the select system call. Its descriptor sets hold FD_SETSIZE (1024)
// entries: a larger descriptor is refused, select() then fails with EINVAL
// without touching a set.
class Select1 : public ISelector1 {
public:
    explicit Select1(const int& descriptor) : m_descriptor(descriptor) {}

    void reset(const Select& flags) override;
    int select(const Select& flags, unsigned int ms) override;
    void result(Select& flags) override;

private:
    bool watchable() const;

    fd_set m_read;
    fd_set m_write;
    fd_set m_error;
    const int& m_descriptor;
};

// Over the poll system call. An error condition is reported whether asked
// or not; a hang-up alone sets no flag. ms reaches poll as a signed int, so
// 2^31 and more wait without limit.
class Poll1 : public ISelector1 {
public:
    explicit Poll1(const int& descriptor) : m_descriptor(descriptor) {}

    void reset(const Select& flags) override;
    int select(const Select& flags, unsigned int ms) override;
    void result(Select& flags) override;

private:
    pollfd m_entry{-1, 0, 0};
    const int& m_descriptor;
};

// The selector of a socket's wait: a Select1 or a Poll1, as the method
// says, by default the one SelectConfig::get() says at construction (the
// choice stays fixed for this selector). Any other method is logged as
// "Bug, bad selector config" and throws a plain Exception.
class Selector1 : public ISelector1 {
public:
    explicit Selector1(const int& descriptor) : Selector1(SelectConfig::get(), descriptor) {}
    Selector1(SelectMethod method, const int& descriptor);
    ~Selector1() override;

    void reset(const Select& flags) override { m_implementation->reset(flags); }
    int select(const Select& flags, unsigned int ms) override { return m_implementation->select(flags, ms); }
    void result(Select& flags) override { m_implementation->result(flags); }

    // The implementation in use, for diagnostics and tests.
    const ISelector1& implementation() const { return *m_implementation; }

private:
    ISelector1* m_implementation;
};

}  // namespace z2iveroded
