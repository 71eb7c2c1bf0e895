// The process-wide choice of the readiness-selection method (select or
// poll) for the sockets built from now on, and its storable value. Set it
// before sockets are used: it has no lock.
#pragma once

#include <atomic>

#include "libs/base/serialize.h"
#include "libs/base/string.h"

namespace z2iveroded {

// A selection method, stored as its word "auto", "select" or "poll".
class SelectMethod : public ISerialize {
public:
    enum Value : int { AUTO = 0, SELECT = 1, POLL = 2 };

    constexpr SelectMethod(Value value = AUTO) : m_value(value) {}
    SelectMethod(const SelectMethod& other) = default;
    SelectMethod& operator=(const SelectMethod& other) = default;
    SelectMethod& operator=(Value value)
    {
        m_value = value;
        return *this;
    }

    operator Value() const { return m_value; }

    // Loading reads the word and compares it without case; any other word
    // is logged (ERROR, "SelectMethod", "write", "Bad config: " and the word)
    // and leaves the value as it was. Storing a value outside the three
    // logs "Bug, unknown config" and throws Exception.
    void write(IReader& reader) override;
    void write(IKeyReader& reader) override;
    void read(IWriter& writer) const override;
    void read(IKeyWriter& writer) const override;

private:
    void load(const String& word);
    String word() const;

    Value m_value;
};

class SelectConfig {
public:
    // Usable before its constructor has run.
    static SelectConfig singleton;

    constexpr SelectConfig() : m_method(SelectMethod::AUTO), m_pollSupported(true) {}
    SelectConfig(const SelectConfig&) = delete;
    SelectConfig& operator=(const SelectConfig&) = delete;

    // The method for a new selector: SELECT or POLL. Auto is resolved first
    // by autoconf(). A stored value outside the three is logged ("Bug,
    // unknown config") and throws Exception.
    static SelectMethod get();
    // Auto resolves at once; select and poll are taken (each with a TRACE
    // line); poll where it is not supported, or a value outside the three,
    // logs an ERROR and throws Exception. Selectors already built keep
    // their method.
    static void set(SelectMethod method);
    // Chooses poll when it is supported, else select, with a TRACE line.
    static void autoconf();

private:
    static void choose(SelectMethod::Value value) { singleton.m_method.store(value); }

    // Atomic because two threads building their first sockets at once may
    // both resolve auto (to the same value).
    std::atomic<int> m_method;
    bool m_pollSupported;
};

}  // namespace z2iveroded
