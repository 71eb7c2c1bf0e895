// Parses arbitrary text as a JSON document and walks the whole value tree
// through the keyed reader, asking every value for what its reader offers.
// Only the documented exceptions may come out, and the reader must agree
// with the document it presents.
#include "libs/base/console.h"
#include "libs/json/JSONReader.h"

#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace z2iveroded;
using json::JSON;
using json::JSONWrapper;

// Log lines of failed conversions are expected by the thousand: drop them.
class Quiet : public ILogSink {
public:
    void log(LogCategory, const String&, const String&, const String&) override {}
    void log(LogCategory, const String&, const String&, const String&, const String&) override {}
    const char* getClassName() const override { return "Quiet"; }
};

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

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
    static Quiet* const quiet = [] {
        Quiet* sink = new Quiet;
        console->setReceiver(sink);
        return sink;
    }();
    (void)quiet;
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
