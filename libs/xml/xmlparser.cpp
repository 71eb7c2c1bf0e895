#include "libs/xml/xmlparser.h"

#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/stringwriter.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/fileparser.h"
#include "libs/xml/keyreader.h"
#include "libs/xml/writerkeywriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace z2iveroded {
namespace xml {

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int line)
{
    log(LOG_TRACE, "xml.Parser", "write", String(String("cannot write ") + path.c_str()));
    throw EParser("EParser", __FILE__, line);
}

bool writeAll(int fd, const String& content)
{
    const char* data = content.array();
    unsigned int left = content.length();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= static_cast<unsigned int>(written);
    }
    return true;
}

// Writes the content to a temporary file in the target's directory and
// renames it over the target: a failure or a crash at any point leaves the
// target as it was.
void replaceFile(const String& path, const String& content)
{
    const String slashed = path.replace('\\', '/');
    const std::string target(slashed.array(), slashed.length());
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        cannotWrite(target, __LINE__);
    }
    struct stat existing;
    bool done = ::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode) ||
                ::fchmod(fd, existing.st_mode & 07777) == 0;
    done = done && writeAll(fd, content) && ::fsync(fd) == 0;
    done = ::close(fd) == 0 && done;
    done = done && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!done) {
        ::unlink(temporary.c_str());
        cannotWrite(target, __LINE__);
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
