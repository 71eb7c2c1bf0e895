// The serialisation interfaces through which every storable object loads and
// stores itself: positional input and output (IReader, IWriter: values in
// write order, no names, no type tags) and keyed input and output
// (IKeyReader, IKeyWriter: values under keys, several values per key in
// order, text attributes on a value).
//
// The direction of the names is the object's point of view: an object's
// write(IReader&) and write(IKeyReader&) LOAD it (the reader's data is written
// into the object), its read(IWriter&) and read(IKeyWriter&) SAVE it (the
// object is read out into the writer).
//
// Rules every implementation keeps:
// - A reader's read(ISerialize&) calls the object's write() with the reader
//   itself, a writer's write(const ISerialize&) the object's read() with the
//   writer itself; a keyed one passes itself as keyed, a positional one as
//   positional. The reader or writer picks the family, never the object.
// - A count before the items of a list is an unsigned int.
// - sizeToRead() reaches 0 when the input is exhausted, and
//   read(Memory&, n) consumes the n bytes asked for.
// - An operation an implementation cannot carry out throws ENotImplemented
//   (name "ENotImplemented"), without a log line.
#pragma once

#include "libs/base/memory.h"
#include "libs/base/string.h"

namespace z2iveroded {

class IReader;
class IWriter;
class IKeyReader;
class IKeyWriter;

class ISerialize {
public:
    ISerialize() = default;
    // The interface part carries no data: copying copies nothing.
    ISerialize(const ISerialize&) {}
    ISerialize& operator=(const ISerialize&) { return *this; }
    virtual ~ISerialize() {}

    // Load.
    virtual void write(IReader& reader) = 0;
    virtual void write(IKeyReader& reader) = 0;
    // Save.
    virtual void read(IWriter& writer) const = 0;
    virtual void read(IKeyWriter& writer) const = 0;
};

class IWriter {
public:
    virtual ~IWriter() {}

    virtual void write(unsigned short value) = 0;
    virtual void write(unsigned int value) = 0;
    virtual void write(short value) = 0;
    virtual void write(int value) = 0;
    virtual void write(bool value) = 0;
    virtual void write(unsigned char value) = 0;
    virtual void write(char value) = 0;
    virtual void write(const String& value) = 0;
    virtual void write(const Memory& value) = 0;
    // Stores a nested object through its read() with this writer.
    virtual void write(const ISerialize& object) = 0;
    // The first n bytes of the buffer; n must not exceed its length.
    virtual void write(const Memory& value, unsigned int n) = 0;
    // n raw bytes.
    virtual void write(const char* data, unsigned int n) = 0;
    // Announces about n more bytes, so a writer may grow its buffer once.
    virtual void reserve(unsigned int n) = 0;
};

class IReader {
public:
    virtual ~IReader() {}

    virtual void read(unsigned short& value) = 0;
    virtual void read(unsigned int& value) = 0;
    virtual void read(short& value) = 0;
    virtual void read(int& value) = 0;
    virtual void read(bool& value) = 0;
    virtual void read(unsigned char& value) = 0;
    virtual void read(char& value) = 0;
    virtual void read(String& value) = 0;
    virtual void read(Memory& value) = 0;
    // Loads a nested object through its write() with this reader.
    virtual void read(ISerialize& object) = 0;
    // Replaces the buffer's content with the next n bytes.
    virtual void read(Memory& value, unsigned int n) = 0;
    // Fills n bytes.
    virtual void read(char* data, unsigned int n) = 0;
    // Bytes still to be read; 0 once the input is exhausted.
    virtual unsigned int sizeToRead() const = 0;
    virtual unsigned int getReadPos() const = 0;
    virtual void setReadPos(unsigned int pos) = 0;
};

// Each operator[] with a key yields a reader on the next value under that key
// not yet taken, in stored order; use it before the next operator[] on this
// reader (an implementation may hand out the same sub-reader each time). To
// take all values: size(key) once, then operator[](key) that many times.
class IKeyReader : public IReader {
public:
    // Number of values under the key.
    virtual unsigned int size(const char* key) const = 0;
    virtual unsigned int size(const String& key) const = 0;
    virtual bool exists(const char* key) const = 0;
    virtual bool exists(const String& key) const = 0;
    virtual IKeyReader& operator[](const char* key) = 0;
    virtual IKeyReader& operator[](const String& key) = 0;
    // Attributes of the current value.
    virtual bool hasAttribute(const char* name) const = 0;
    virtual String getAttribute(const char* name) const = 0;
};

// Each operator[] with a key opens a new value under the key, so calling it
// n times stores n values there in call order (a list needs no count).
class IKeyWriter : public IWriter {
public:
    virtual IKeyWriter& operator[](const char* key) = 0;
    virtual IKeyWriter& operator[](const String& key) = 0;
    // Sets the attribute name to value on the current value; returns this
    // writer.
    virtual IKeyWriter& operator()(const String& name, const String& value) = 0;
};

// One object that is both a positional writer and a positional reader.
class IArchive : public IWriter, public IReader {
};

}  // namespace z2iveroded
