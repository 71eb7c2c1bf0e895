#include "libs/json/JSONReader.h"

#include "libs/base/check.h"

#include <algorithm>
#include <cstring>

namespace z2iveroded {
namespace json {

namespace {

[[noreturn]] void refuse(int line)
{
    throw EJsonKeyReader("EJsonKeyReader", __FILE__, line);
}

[[noreturn]] void unsupported(int line)
{
    throw ENotImplemented("ENotImplemented", __FILE__, line);
}

}  // namespace

// --- JSONReader: what no kind of value serves ------------------------------

void JSONReader::read(unsigned short&)
{
    unsupported(__LINE__);
}

void JSONReader::read(unsigned int&)
{
    refuse(__LINE__);
}

void JSONReader::read(short&)
{
    unsupported(__LINE__);
}

void JSONReader::read(int&)
{
    refuse(__LINE__);
}

void JSONReader::read(bool&)
{
    refuse(__LINE__);
}

void JSONReader::read(unsigned char&)
{
    unsupported(__LINE__);
}

void JSONReader::read(char&)
{
    unsupported(__LINE__);
}

void JSONReader::read(String&)
{
    refuse(__LINE__);
}

void JSONReader::read(Memory&)
{
    refuse(__LINE__);
}

void JSONReader::read(ISerialize& object)
{
    object.write(static_cast<IKeyReader&>(*this));
}

void JSONReader::read(Memory&, unsigned int)
{
    unsupported(__LINE__);
}

void JSONReader::read(char*, unsigned int)
{
    unsupported(__LINE__);
}

unsigned int JSONReader::sizeToRead() const
{
    unsupported(__LINE__);
}

unsigned int JSONReader::getReadPos() const
{
    unsupported(__LINE__);
}

void JSONReader::setReadPos(unsigned int)
{
    unsupported(__LINE__);
}

unsigned int JSONReader::size(const char* key) const
{
    return size(String(key));
}

unsigned int JSONReader::size(const String&) const
{
    return 0;
}

bool JSONReader::exists(const char* key) const
{
    return exists(String(key));
}

bool JSONReader::exists(const String&) const
{
    return false;
}

IKeyReader& JSONReader::operator[](const char* key)
{
    return (*this)[String(key)];
}

IKeyReader& JSONReader::operator[](const String&)
{
    refuse(__LINE__);
}

bool JSONReader::hasAttribute(const char*) const
{
    return false;
}

String JSONReader::getAttribute(const char*) const
{
    return String::null;
}

bool JSONReader::hasAttribute(const String&) const
{
    return false;
}

String JSONReader::getAttribute(const String&) const
{
    return String::null;
}

const char* JSONReader::getClassName() const
{
    return "JSONReader";
}

// --- The choice of reader --------------------------------------------------

namespace {

JSONReader* newReader(const JSONWrapper& json, JSON type)
{
    switch (type) {
    case JSON::nullValue:
        return new JSONNullReader(json);
    case JSON::arrayValue:
        return new JSONArrayReader(json);
    case JSON::objectValue:
        return new JSONObjectReader(json);
    default:
        return new JSONValueReader(json);
    }
}

}  // namespace

JSONPolyReader::JSONPolyReader(const JSONWrapper& json) : m_type(json.getType())
{
    m_reader = newReader(json, m_type);
}

// --- The kinds of value ----------------------------------------------------

JSONNullReader::JSONNullReader(const JSONWrapper& json)
{
    stopUnless(json.getType() == JSON::nullValue, "json.getType() == JSON::nullValue");
}

// A fresh view: a copy of the root wrapper could share the cache that will
// hold this very reader.
JSONValueReader::JSONValueReader(const JSONWrapper& json) : m_json(json.get_ref()) {}

template <class T>
void JSONValueReader::convert(T (JSONWrapper::*conversion)() const, T& value) const
{
    try {
        value = (m_json.*conversion)();
    } catch (const EJsonError&) {
        throw EKeyReader("EKeyReader", __FILE__, __LINE__);
    }
}

void JSONValueReader::read(unsigned int& value)
{
    convert(&JSONWrapper::asUInt32, value);
}

void JSONValueReader::read(int& value)
{
    convert(&JSONWrapper::asInt32, value);
}

void JSONValueReader::read(bool& value)
{
    convert(&JSONWrapper::asBool, value);
}

void JSONValueReader::read(String& value)
{
    convert(&JSONWrapper::asString, value);
}

void JSONValueReader::read(Memory& value)
{
    String text;
    convert(&JSONWrapper::asString, text);
    value = text;
}

JSONArrayReader::JSONArrayReader(const JSONWrapper& json) : m_index(0)
{
    stopUnless(json.getType() == JSON::arrayValue, "json.getType() == JSON::arrayValue");
    m_readers.reserve(json.get_ref().size());
    for (auto it = json.begin(); it != json.end(); ++it) {
        m_readers.emplace_back(*it);
    }
}

unsigned int JSONArrayReader::size(const String&) const
{
    return static_cast<unsigned int>(m_readers.size());
}

IKeyReader& JSONArrayReader::operator[](const String&)
{
    // Past the end the position stays there: it never wraps back to the
    // start, however often it is asked.
    if (m_index >= m_readers.size()) {
        refuse(__LINE__);
    }
    return *m_readers[m_index++];
}

namespace {

// jsoncpp's order of member names: bytewise, a prefix first. Cutting the
// names at their first NUL byte keeps them in this order.
bool namesInOrder(const String& a, const String& b)
{
    const int bytes = std::memcmp(a.array(), b.array(), std::min(a.length(), b.length()));
    return bytes != 0 ? bytes < 0 : a.length() < b.length();
}

}  // namespace

JSONObjectReader::JSONObjectReader(const JSONWrapper& json)
{
    stopUnless(json.getType() == JSON::objectValue, "json.getType() == JSON::objectValue");
    const Json::Value& object = json.get_ref();
    m_values.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        // The key views the name that the document holds, as every reader
        // views the document.
        const char* nul = static_cast<const char*>(std::memchr(name, '\0', static_cast<size_t>(end - name)));
        const String key(name, static_cast<unsigned int>((nul != nullptr ? nul : end) - name));
        if (nul == nullptr) {
            m_values.emplace_back(key, JSONPolyReader(JSONWrapper(*it)));
        } else if (m_values.empty() || !(m_values.back().first == key)) {
            // A name cut at a NUL byte stands for the member of exactly the
            // cut name, as JSONWrapper::operator[] takes it; the first of
            // the names that cut to the same key stays.
            m_values.emplace_back(key, JSONPolyReader(json[key]));
        }
    }
}

const JSONPolyReader* JSONObjectReader::find(const String& key) const
{
    auto before = [](const Member& member, const String& k) { return namesInOrder(member.first, k); };
    auto found = std::lower_bound(m_values.begin(), m_values.end(), key, before);
    return found != m_values.end() && found->first == key ? &found->second : nullptr;
}

unsigned int JSONObjectReader::size(const String& key) const
{
    return exists(key) ? 1 : 0;
}

bool JSONObjectReader::exists(const String& key) const
{
    const JSONPolyReader* member = find(key);
    return member != nullptr && member->getType() != JSON::nullValue;
}

IKeyReader& JSONObjectReader::operator[](const String& key)
{
    const JSONPolyReader* member = find(key);
    if (member == nullptr) {
        refuse(__LINE__);
    }
    return **member;
}

}  // namespace json
}  // namespace z2iveroded
