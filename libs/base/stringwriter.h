// The canonical byte form of a storable object, the input of content
// signatures: a positional writer that appends everything to a caller's
// String, integers big-endian, strings and buffers raw without a length.
// The form is not self-delimiting; it is meant for hashing and signing, and
// no reader of it exists. Every byte of it is fixed: signatures made
// elsewhere are checked against it.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/serialize.h"

namespace z2iveroded {

class EStringWriter : public Exception {
public:
    EStringWriter(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EStringWriter(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// Appends to the target String, which keeps what was written when the
// writer goes. The integer writes go through the raw write(const char*,
// unsigned int) and bool through write(unsigned char), so a subclass that
// overrides the raw write sees them all.
class StringWriter : public IWriter {
public:
    explicit StringWriter(String& target) : m_target(target) {}
    StringWriter(const StringWriter&) = delete;
    StringWriter& operator=(const StringWriter&) = delete;

    void write(unsigned short value) override;
    void write(unsigned int value) override;
    void write(short value) override;
    void write(int value) override;
    // One byte: 1 or 0.
    void write(bool value) override;
    void write(unsigned char value) override;
    void write(char value) override;
    void write(const String& value) override;
    void write(const Memory& value) override;
    // Whatever the object's read(IWriter&) writes to this writer.
    void write(const ISerialize& object) override;
    // The first n bytes, at most the buffer's length.
    void write(const Memory& value, unsigned int n) override;
    void write(const char* data, unsigned int n) override;
    // Passes the count to the target's reserve; writes nothing.
    void reserve(unsigned int n) override;
    // Empties the target.
    void clear();

private:
    String& m_target;
};

}  // namespace z2iveroded
