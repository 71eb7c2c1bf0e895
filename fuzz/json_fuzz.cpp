// Parses arbitrary text as a JSON document and walks the whole value tree
// through the keyed reader, asking every value for what its reader offers.
// Only the documented exceptions may come out, and the reader must agree
// with the document it presents.
#include "fuzz/fuzzsupport.h"
#include "libs/json/JSONReader.h"

#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using namespace z2iveroded;
using json::JSON;
using json::JSONWrapper;

using z2fuzz::check;

template <class T>
void tryRead(IKeyReader& reader)
{
    T value{};
    try {
        reader.read(value);
    } catch (const EKeyReader&) {
    }
}

void walk(const JSONWrapper& value, IKeyReader& reader)
{
    switch (value.getType()) {
    case JSON::arrayValue: {
        check(reader.size("element") == value.get_ref().size());
        check(!reader.exists("element"));
        for (auto it = value.begin(); it != value.end(); ++it) {
            walk(*it, reader["element"]);
        }
        try {
            reader["element"];
            check(false);
        } catch (const json::EJsonKeyReader&) {
        }
        break;
    }
    case JSON::objectValue:
        for (const String& name : value.getMemberNames()) {
            const JSONWrapper member = value[name];
            check(reader.exists(name) == (member.getType() != JSON::nullValue));
            walk(member, reader[name]);
        }
        break;
    case JSON::nullValue:
        check(!reader.exists("element") && reader.size("element") == 0);
        try {
            String text;
            reader.read(text);
            check(false);
        } catch (const json::EJsonKeyReader&) {
        }
        break;
    default: {
        tryRead<unsigned int>(reader);
        tryRead<int>(reader);
        tryRead<bool>(reader);
        tryRead<Memory>(reader);
        String text;
        reader.read(text);
        const String direct = value.asString();
        check(text.length() == direct.length() && std::memcmp(text.array(), direct.array(), text.length()) == 0);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Refused inputs are logged by the thousand.
    z2fuzz::silenceLog();
    if (size > 1 << 20) {
        return 0;
    }
    const String text = copy(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    std::unique_ptr<json::JSONWrapperFromString> document;
    try {
        document.reset(new json::JSONWrapperFromString(text));
    } catch (const json::EJsonError&) {
        return 0;
    }
    walk(*document, document->getReader());
    json::toString(*document);
    return 0;
}
