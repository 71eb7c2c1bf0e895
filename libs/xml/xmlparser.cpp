#include "libs/xml/xmlparser.h"

#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/placefile.h"
#include "libs/base/stringwriter.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/fileparser.h"
#include "libs/xml/keyreader.h"
#include "libs/xml/writerkeywriter.h"

#include <memory>
#include <string>

namespace z2iveroded {
namespace xml {

namespace {

// The exception carries the errno of the call that failed, so that the
// user can be told why in the system's words.
[[noreturn]] void cannotWrite(const std::string& path, int error, int line)
{
    log(LOG_TRACE, "xml.Parser", "write", String(String("cannot write ") + path.c_str()));
    throw EParser(error, "EParser", __FILE__, line);
}

// Puts the content in place of the target whole (placefile.h): a failure,
// a crash or a kill at any point leaves the target as it was, and nothing
// that stays beside it.
void replaceFile(const String& path, const String& content)
{
    const String slashed = path.replace('\\', '/');
    const Placement placed = placeFile(slashed, content.array(), content.length());
    if (placed.error != 0) {
        cannotWrite(std::string(slashed.array(), slashed.length()), placed.error, __LINE__);
    }
}

}  // namespace

void Parser::write(const String& path, const String& tag, const ISerialize& object)
{
    String document;
    try {
        StringWriter output(document);
        WriterKeyWriter writer(output, String::null);
        writer[tag].write(object);
        writer.clear();
    } catch (const Exception& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
        throw EParser("EParser", __FILE__, __LINE__);
    }
    replaceFile(path, document);
}

void Parser::read(const String& path, const String& tag, ISerialize& object)
{
    if (!File::exists(path)) {
        throw EParser("EParser", __FILE__, __LINE__);
    }
    try {
        std::unique_ptr<Element> document(FileParser().parse(path));
        if (document->getNodeName().lower() != tag.lower()) {
            log(LOG_TRACE, "xml.Parser", "read", String("cannot find the document: " + tag));
            throw EParser("EParser", __FILE__, __LINE__);
        }
        KeyReader reader(document.get());
        object.write(static_cast<IKeyReader&>(reader));
    } catch (const Exception&) {
        throw EParser("EParser", __FILE__, __LINE__);
    }
}

}  // namespace xml
}  // namespace z2iveroded
