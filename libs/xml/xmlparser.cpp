#include "libs/xml/xmlparser.h"

#include "libs/base/descriptor.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/stringwriter.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/fileparser.h"
#include "libs/xml/keyreader.h"
#include "libs/xml/writerkeywriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// Writes the content to a temporary file in the target's directory and
// renames it over the target: a failure or a crash at any point leaves the
// target as it was. The new file gets the mode of every file the toolkit
// writes before its first byte. The first call that fails gives the errno.
void replaceFile(const String& path, const String& content)
{
    const String slashed = path.replace('\\', '/');
    const std::string target(slashed.array(), slashed.length());
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        cannotWrite(target, errno, __LINE__);
    }
    int error = File::setWrittenFileMode(fd);
    if (error == 0) {
        error = writeAll(fd, content.array(), content.length());
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        cannotWrite(target, error, __LINE__);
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
