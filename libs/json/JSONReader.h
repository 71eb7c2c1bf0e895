// A parsed JSON document as a keyed reader (IKeyReader), so that any storable
// object loads itself from JSON as it does from XML. One reader class per
// kind of value: null, scalar (number, string, boolean), array, object;
// JSONPolyReader picks the one for a value. The readers of a whole document
// are built at once, depth first, when JSONWrapper::getReader is first
// called, and live as long as the wrappers that share them.
//
// In short: on an object, exists(key) is true only for a member that is
// present and not null, operator[](key) gives the member's reader (a null
// member included) and throws EJsonKeyReader for an absent one; on an array,
// size(key) is the element count and each operator[] gives the next element,
// whatever the key, never going back; a scalar reads as an unsigned or
// signed 32-bit integer, a bool, a String or a Memory (the text's bytes, not
// decoded) and throws EKeyReader, after the conversion's ERROR line, when it
// does not convert. Every other read throws EJsonKeyReader or, for the 8- and
// 16-bit reads, the counted reads and the read positions, ENotImplemented;
// none of these is logged. A reader is used by one thread at a time and not
// after its document is gone.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/base/serialize.h"
#include "libs/json/JSONWrapper.h"

#include <utility>
#include <vector>

namespace z2iveroded {
namespace json {

class JSONReader : public IKeyReader, public gc::ObjectDelete {
public:
    JSONReader() = default;
    JSONReader(const JSONReader&) = delete;
    JSONReader& operator=(const JSONReader&) = delete;

    void read(unsigned short& value) override;
    void read(unsigned int& value) override;
    void read(short& value) override;
    void read(int& value) override;
    void read(bool& value) override;
    void read(unsigned char& value) override;
    void read(char& value) override;
    void read(String& value) override;
    void read(Memory& value) override;
    // The object loads itself from this reader.
    void read(ISerialize& object) override;
    void read(Memory& value, unsigned int n) override;
    void read(char* data, unsigned int n) override;
    unsigned int sizeToRead() const override;
    unsigned int getReadPos() const override;
    void setReadPos(unsigned int pos) override;

    // The key must not be null; the char forms ask the String forms.
    unsigned int size(const char* key) const override;
    unsigned int size(const String& key) const override;
    bool exists(const char* key) const override;
    bool exists(const String& key) const override;
    IKeyReader& operator[](const char* key) override;
    IKeyReader& operator[](const String& key) override;

    // JSON values carry no attributes.
    bool hasAttribute(const char* name) const override;
    String getAttribute(const char* name) const override;
    virtual bool hasAttribute(const String& name) const;
    virtual String getAttribute(const String& name) const;

    // "JSONReader" for every reader.
    const char* getClassName() const override;
};

// Holds the reader chosen for one value, shared by its copies.
class JSONPolyReader {
public:
    // Builds the reader of the value and, below an array or object, the
    // readers of all its values; what a construction throws passes through.
    explicit JSONPolyReader(const JSONWrapper& json);

    JSONReader& operator*() const { return *m_reader; }
    JSON getType() const { return m_type; }

private:
    gc::Pointer<JSONReader> m_reader;
    JSON m_type;
};

// The reader of null: every read fails, no key exists. Built only for a
// null value; any other value stops the process.
class JSONNullReader : public JSONReader {
public:
    explicit JSONNullReader(const JSONWrapper& json);
};

// The reader of a number, string or boolean.
class JSONValueReader : public JSONReader {
public:
    explicit JSONValueReader(const JSONWrapper& json);

    using JSONReader::read;
    void read(unsigned int& value) override;
    void read(int& value) override;
    void read(bool& value) override;
    void read(String& value) override;
    void read(Memory& value) override;

private:
    // The conversion's result, or EKeyReader with value unchanged.
    template <class T>
    void convert(T (JSONWrapper::*conversion)() const, T& value) const;

    JSONWrapper m_json;
};

// The reader of an array: each operator[] gives the next element's reader,
// whatever the key; past the end EJsonKeyReader, and the position stays
// advanced. exists is false for every key. Built only for an array; any
// other value stops the process.
class JSONArrayReader : public JSONReader {
public:
    explicit JSONArrayReader(const JSONWrapper& json);

    using JSONReader::size;
    using JSONReader::operator[];
    unsigned int size(const String& key) const override;
    IKeyReader& operator[](const String& key) override;

private:
    std::vector<JSONPolyReader> m_readers;
    unsigned int m_index;
};

// The reader of an object: members by exact name (case matters), the names
// cut at their first NUL byte. Built only for an object; any other value
// stops the process.
class JSONObjectReader : public JSONReader {
public:
    explicit JSONObjectReader(const JSONWrapper& json);

    using JSONReader::exists;
    using JSONReader::operator[];
    using JSONReader::size;
    // 1 when the member exists, else 0.
    unsigned int size(const String& key) const override;
    // Present and not null.
    bool exists(const String& key) const override;
    // The member's reader, a null member's included.
    IKeyReader& operator[](const String& key) override;

private:
    using Member = std::pair<String, JSONPolyReader>;

    // The member of that name, or null.
    const JSONPolyReader* find(const String& key) const;

    // One per name, in the document's order of names (bytewise, shorter
    // first among equal prefixes), which binary searches follow.
    std::vector<Member> m_values;
};

}  // namespace json
}  // namespace z2iveroded
