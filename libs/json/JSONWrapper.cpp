#include "libs/json/JSONWrapper.h"

#include "libs/base/log.h"
#include "libs/json/JSONReader.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <string>

namespace z2iveroded {
namespace json {

namespace {

// jsoncpp's texts may hold NUL bytes; the toolkit's stop at the first one.
String cutAtNul(const std::string& text)
{
    return copy(text.c_str());
}

}  // namespace

JSONWrapper::JSONWrapper(const Json::Value& value) : m_value(&value) {}

JSONWrapper::~JSONWrapper() = default;

const Json::Value& JSONWrapper::get_ref() const
{
    return *m_value;
}

JSON JSONWrapper::getType() const
{
    const int type = get_ref().type();
    if (type < static_cast<int>(JSON::nullValue) || type > static_cast<int>(JSON::objectValue)) {
        throw EJsonError("EJsonError", __FILE__, __LINE__);
    }
    return static_cast<JSON>(type);
}

template <class T>
T JSONWrapper::_as(T (Json::Value::*conversion)() const) const
{
    try {
        return (get_ref().*conversion)();
    } catch (const Json::LogicError& e) {
        log(LOG_ERROR, "JSONWrapper", "_as", String("JsonLogicError: ") + e.what());
        throw EJsonError("EJsonError", __FILE__, __LINE__);
    }
}

String JSONWrapper::asString() const
{
    return cutAtNul(_as(&Json::Value::asString));
}

unsigned int JSONWrapper::asUInt32() const
{
    return _as(&Json::Value::asUInt);
}

int JSONWrapper::asInt32() const
{
    return _as(&Json::Value::asInt);
}

bool JSONWrapper::asBool() const
{
    return _as(&Json::Value::asBool);
}

JSONWrapperConstIterator JSONWrapper::begin() const
{
    return JSONWrapperConstIterator(get_ref().begin());
}

JSONWrapperConstIterator JSONWrapper::end() const
{
    return JSONWrapperConstIterator(get_ref().end());
}

Vector<String> JSONWrapper::getMemberNames() const
{
    Vector<String> names;
    for (const std::string& name : get_ref().getMemberNames()) {
        names.push_back(cutAtNul(name));
    }
    return names;
}

JSONReader& JSONWrapper::getReader() const
{
    if (!m_reader) {
        m_reader = std::make_shared<JSONPolyReader>(*this);
    }
    return **m_reader;
}

JSONWrapperFromString::JSONWrapperFromString(const String& text) : JSONMutWrapper(m_document)
{
    const char* begin = text.array();
    const void* nul = std::memchr(begin, '\0', text.length());
    const char* end = nul != nullptr ? static_cast<const char*>(nul) : begin + text.length();
    // jsoncpp's default features: any value at the root, both comment forms,
    // comments kept with the values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    if (!reader.parse(begin, end, m_document, true)) {
        log(LOG_ERROR, "JSONWrapperFromString", "", "unable to parse json !");
        throw EJsonError("EJsonError", __FILE__, __LINE__);
    }
}

JSONWrapperFromString::~JSONWrapperFromString()
{
    releaseReader();
}

JSONWrapperConstIterator::JSONWrapperConstIterator(Json::ValueConstIterator it)
    : m_it(it), m_current(Json::Value::nullSingleton()), m_dereferenced(false)
{
}

JSONWrapper& JSONWrapperConstIterator::operator*()
{
    if (!m_dereferenced) {
        m_current = JSONWrapper(*m_it);
        m_dereferenced = true;
    }
    return m_current;
}

JSONWrapperConstIterator& JSONWrapperConstIterator::operator++()
{
    ++m_it;
    m_dereferenced = false;
    return *this;
}

String toString(const JSONWrapper& json)
{
    static const Json::StreamWriterBuilder builder;
    return cutAtNul(Json::writeString(builder, *json.m_value));
}

}  // namespace json
}  // namespace z2iveroded
