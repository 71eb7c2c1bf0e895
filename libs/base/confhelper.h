// How a record reads its keys from a keyed reader, whatever document stands
// behind it (JSON, XML): what a mandatory and an optional key mean, which
// failures of the reader are absorbed, what is logged, and when the load of
// a record stops with EConfMissingKey. Also the interface of records that
// can only be loaded through a keyed reader (IConf).
//
// Nothing here keeps state between calls or takes a lock: a call runs on the
// caller's thread with the caller's reader.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/exceptions.h"
#include "libs/base/serialize.h"
#include "libs/base/string.h"

namespace z2iveroded {

// A mandatory key is absent or its value cannot be read. Not an EKeyReader:
// it passes the readKey of every enclosing record.
class EConfMissingKey : public Exception {
public:
    EConfMissingKey(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EConfMissingKey(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A record that loads itself from a keyed reader only; the other three
// operations of ISerialize throw ENotImplemented without a log line.
class IConf : public ISerialize {
public:
    void write(IReader&) override { throw ENotImplemented("ENotImplemented", __FILE__, __LINE__); }
    // Calls keywrite with the same reader.
    void write(IKeyReader& reader) override { keywrite(reader); }
    void read(IWriter&) const override { throw ENotImplemented("ENotImplemented", __FILE__, __LINE__); }
    void read(IKeyWriter&) const override
    {
        throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
    }

    // Reads the record's keys, as a rule one readKey per key.
    virtual void keywrite(IKeyReader& reader) = 0;
};

namespace detail {

// ERROR ("ConfReadHelper", function) "Missing tag: <name>".
void logMissingTag(const char* function, const String& name);
// The TRACE trace of e at the catch site, then ERROR ("ConfReadHelper",
// "readKey") "Error while reading key: " and the name in double quotes.
void logUnreadableKey(const Exception& e, const char* file, int line, const String& name);

}  // namespace detail

// A keyed reader (not owned; it must outlive the record), or a "missing"
// record standing for a key that was absent. Copied by value.
//
// Of the flags only bit 0 counts: 1 makes the key mandatory, 0 optional.
// Key names must not be null.
class ConfReadHelper {
public:
    explicit ConfReadHelper(IKeyReader& reader) : m_reader(&reader), m_missing(false) {}

    // Reads the key's value into value with the read of the key's reader for
    // T (bool, unsigned int, int, String, Memory, or any ISerialize record or
    // list, which loads itself). True when read. An EKeyReader (or derived)
    // from the read is logged (logUnreadableKey) and makes the result false,
    // or EConfMissingKey when mandatory; value keeps what the failed read
    // left. An absent key gives false with value untouched, or, mandatory,
    // logs "Missing tag: <name>" and throws EConfMissingKey. Every other
    // exception, from exists or the read, passes through unchanged.
    template <class T, class Key>
    static bool readKey(IKeyReader& reader, Key name, T& value, unsigned int flags)
    {
        if (!reader.exists(name)) {
            if ((flags & 1) != 0) {
                detail::logMissingTag("readKey", name);
                throw EConfMissingKey("EConfMissingKey", __FILE__, __LINE__);
            }
            return false;
        }
        try {
            reader[name].read(value);
            return true;
        } catch (const EKeyReader& e) {
            detail::logUnreadableKey(e, __FILE__, __LINE__, name);
            if ((flags & 1) != 0) {
                throw EConfMissingKey("EConfMissingKey", __FILE__, __LINE__);
            }
            return false;
        }
    }

    // The record of the key's reader when this record is not missing and
    // the key exists (an exception of operator[] passes through); otherwise
    // a missing record, or, mandatory, the log line "Missing tag: <name>"
    // under "get" and EConfMissingKey: under a missing record every
    // mandatory key fails, though the parent was optional.
    template <class Key>
    ConfReadHelper get(Key name, unsigned int flags)
    {
        if (!m_missing && m_reader->exists(name)) {
            return ConfReadHelper((*m_reader)[name]);
        }
        if ((flags & 1) == 0) {
            return ConfReadHelper();
        }
        detail::logMissingTag("get", name);
        throw EConfMissingKey("EConfMissingKey", __FILE__, __LINE__);
    }

private:
    // A missing record.
    ConfReadHelper() : m_reader(nullptr), m_missing(true) {}

    IKeyReader* m_reader;
    bool m_missing;
};

}  // namespace z2iveroded
