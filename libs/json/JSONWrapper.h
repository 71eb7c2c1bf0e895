// JSON documents as the rest of the system sees them: jsoncpp parses and
// holds the values; a JSONWrapper is a light read-only view of one value that
// converts it to toolkit types, walks its elements and presents it as a
// keyed reader (JSONReader.h), through which any storable object loads
// itself. JSONWrapperFromString parses a text into a value that it owns.
//
// Views, iterators and readers taken from a document are valid only while
// the document lives. A wrapper and the copies that share its reader are
// used by one thread at a time.
#pragma once

#include "libs/base/serializelist.h"
#include "libs/base/string.h"
#include "libs/json/exceptions.h"

#include <json/value.h>

#include <memory>

namespace z2iveroded {
namespace json {

// The kind of a JSON value; the numbers are jsoncpp's Json::ValueType codes.
enum class JSON {
    nullValue = 0,
    intValue = 1,
    uintValue = 2,
    realValue = 3,
    stringValue = 4,
    booleanValue = 5,
    arrayValue = 6,
    objectValue = 7,
};

class JSONReader;
class JSONPolyReader;
class JSONWrapperConstIterator;

class JSONWrapper {
public:
    // Views the value, which must outlive the view and its copies.
    explicit JSONWrapper(const Json::Value& value);
    // A copy views the same value and shares the keyed reader, if one was
    // built before the copy.
    JSONWrapper(const JSONWrapper&) = default;
    JSONWrapper& operator=(const JSONWrapper&) = default;
    virtual ~JSONWrapper();

    virtual const Json::Value& get_ref() const;

    // EJsonError (no log line) for a code jsoncpp does not define.
    JSON getType() const;

    // The conversions follow jsoncpp: null gives 0, false or the empty text;
    // a boolean 1 or 0, "true" or "false"; a number converts when it fits
    // (reals cut toward zero) and to its text; a string to no number and no
    // boolean. A value that does not convert logs ERROR ("JSONWrapper",
    // "_as") "JsonLogicError: " and jsoncpp's text, then throws EJsonError.
    // asString cuts the text at its first NUL byte.
    String asString() const;
    unsigned int asUInt32() const;
    int asInt32() const;
    bool asBool() const;

    // The member named by the key (up to its first NUL byte); a view of
    // jsoncpp's null value when there is none or this value is null. On any
    // other kind of value it logs ERROR ("JSONWrapper", "operator[]")
    // "JsonLogicError: " and jsoncpp's text, then throws EJsonError.
    template <class Key>
    JSONWrapper operator[](Key key) const
    {
        return member(_polyindex(key));
    }

    // An array's elements in index order, an object's member values in name
    // order; nothing for any other value.
    JSONWrapperConstIterator begin() const;
    JSONWrapperConstIterator end() const;

    // The member names, sorted, each cut at its first NUL byte; empty for
    // null. On any other non-object value it logs ERROR ("JSONWrapper",
    // "getMemberNames") "JsonLogicError: " and jsoncpp's text, then throws
    // EJsonError.
    Vector<String> getMemberNames() const;

    // The keyed reader of this value, built with the readers of the whole
    // value tree on the first call and kept until the last wrapper sharing
    // it goes; later calls return the same reader, with whatever positions
    // its array readers have reached. What the construction throws passes
    // through and leaves nothing cached.
    JSONReader& getReader() const;

protected:
    void releaseReader() { m_reader.reset(); }

private:
    friend String toString(const JSONWrapper& json);

    static const char* _polyindex(const String& key) { return key.str(); }
    JSONWrapper member(const char* name) const;

    template <class T>
    T _as(T (Json::Value::*conversion)() const) const;

    const Json::Value* m_value;
    mutable std::shared_ptr<JSONPolyReader> m_reader;
};

// A view that could also change its value.
class JSONMutWrapper : public JSONWrapper {
protected:
    explicit JSONMutWrapper(Json::Value& value) : JSONWrapper(value), m_mutValue(&value) {}

    Json::Value* m_mutValue;
};

// A parsed document: owns its value and views it. Not copyable, since a
// copy would view the value that this one destroys.
class JSONWrapperFromString : public JSONMutWrapper {
public:
    // Parses text up to its first NUL byte with jsoncpp's default features
    // (any value at the root, comments allowed). Unparsable text, a text
    // nested deeper than jsoncpp's limit (1,000 levels) included, logs ERROR
    // ("JSONWrapperFromString", no function) "unable to parse json !" and
    // throws EJsonError.
    explicit JSONWrapperFromString(const String& text);
    // Releases this wrapper's share of the reader tree before the document
    // that the readers view.
    ~JSONWrapperFromString() override;
    JSONWrapperFromString(const JSONWrapperFromString&) = delete;
    JSONWrapperFromString& operator=(const JSONWrapperFromString&) = delete;

private:
    Json::Value m_document;
};

// Walks an array's elements or an object's member values as views.
class JSONWrapperConstIterator {
public:
    explicit JSONWrapperConstIterator(Json::ValueConstIterator it);

    // The view of the current element; the same view until the iterator
    // moves, and then, once dereferenced again, the next element.
    JSONWrapper& operator*();
    JSONWrapperConstIterator& operator++();
    bool operator!=(const JSONWrapperConstIterator& other) const { return m_it != other.m_it; }

private:
    Json::ValueConstIterator m_it;
    JSONWrapper m_current;
    bool m_dereferenced;
};

// The value as JSON text, written with jsoncpp's default settings (comments
// kept, one tab per level).
String toString(const JSONWrapper& json);

}  // namespace json
}  // namespace z2iveroded
