/*
 * Turns typed values into bytes appended to the target String. Signed integers are cast to
 * unsigned, split by bigEndian and passed to the raw write, while char, String and whole Memory
 * values go straight to the target's append. An ISerialize object is handed this writer and calls
 * back into the same overloads.
 */
#include "libs/base/stringwriter.h"

#include <cstdint>

namespace z2iveroded {

namespace {

template <class Unsigned>
void bigEndian(Unsigned value, char* out)
{
    // Shifting, not copying memory, makes the result independent of the host's byte order: 0x1234
    // sets out[1] to 0x34, then out[0] to 0x12.
    for (int i = static_cast<int>(sizeof(Unsigned)) - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value = static_cast<Unsigned>(value >> 8);
    }
}

}  // namespace

void StringWriter::write(unsigned short value)
{
    char bytes[2];
    bigEndian<std::uint16_t>(value, bytes);
    write(bytes, 2);
}

void StringWriter::write(unsigned int value)
{
    char bytes[4];
    bigEndian<std::uint32_t>(value, bytes);
    write(bytes, 4);
}

void StringWriter::write(short value)
{
    // The cast is modulo 65536, so -2 becomes 0xFFFE and is written as FF FE.
    write(static_cast<unsigned short>(value));
}

void StringWriter::write(int value)
{
    write(static_cast<unsigned int>(value));
}

void StringWriter::write(bool value)
{
    write(static_cast<unsigned char>(value ? 1 : 0));
}

void StringWriter::write(unsigned char value)
{
    const char byte = static_cast<char>(value);
    write(&byte, 1);
}

void StringWriter::write(char value)
{
    m_target.append(value);
}

void StringWriter::write(const String& value)
{
    m_target.append(value);
}

void StringWriter::write(const Memory& value)
{
    m_target.append(value);
}

void StringWriter::write(const ISerialize& object)
{
    object.read(static_cast<IWriter&>(*this));
}

void StringWriter::write(const Memory& value, unsigned int n)
{
    write(reinterpret_cast<const char*>(value.array()), n < value.size() ? n : value.size());
}

void StringWriter::write(const char* data, unsigned int n)
{
    m_target.append(data, n);
}

void StringWriter::reserve(unsigned int n)
{
    m_target.reserve(n);
}

void StringWriter::clear()
{
    m_target.clear();
}

}  // namespace z2iveroded
