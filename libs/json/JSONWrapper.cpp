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

const char* const unparsable = "unable to parse json !";

[[noreturn]] void fail(const char* className, const char* function, const String& line)
{
    log(LOG_ERROR, className, function, line);
    throw EJsonError("EJsonError", __FILE__, __LINE__);
}

// Every call into jsoncpp that can throw goes through here: jsoncpp's
// exceptions (nesting past the parser's limit, a value used as a kind it is
// not) leave as EJsonError after the unit's ERROR line, the given text or,
// without one, "JsonLogicError: " and jsoncpp's own.
template <class Call>
auto throughJsoncpp(const char* className, const char* function, const char* failure, Call call)
    -> decltype(call())
{
    try {
        return call();
    } catch (const Json::Exception& e) {
        fail(className, function, failure != nullptr ? String(failure) : String("JsonLogicError: ") + e.what());
    }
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
    return throughJsoncpp("JSONWrapper", "_as", nullptr, [&] { return (get_ref().*conversion)(); });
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

JSONWrapper JSONWrapper::member(const char* name) const
{
    return JSONWrapper(throughJsoncpp("JSONWrapper", "operator[]", nullptr,
                                      [&]() -> const Json::Value& { return get_ref()[name]; }));
}

Vector<String> JSONWrapper::getMemberNames() const
{
    Vector<String> names;
    const Json::Value::Members members =
        throughJsoncpp("JSONWrapper", "getMemberNames", nullptr, [&] { return get_ref().getMemberNames(); });
    for (const std::string& name : members) {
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
    // Nesting past jsoncpp's limit makes it throw rather than answer false:
    // either way the text does not parse.
    if (!throughJsoncpp("JSONWrapperFromString", "", unparsable,
                        [&] { return reader.parse(begin, end, m_document, true); })) {
        fail("JSONWrapperFromString", "", unparsable);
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
