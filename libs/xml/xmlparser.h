// Documents as files: an object stored as an XML file under a named
// document element through the keyed writer, and loaded back through the
// keyed reader.
#pragma once

#include "libs/base/serialize.h"

namespace z2iveroded {
namespace xml {

class Parser {
public:
    Parser() = default;

    // Stores the object under the document tag. The document is written to
    // a new file beside the target and renamed over it once complete, so
    // the target holds either its old content or the whole new document.
    // The file has File::ms_writtenFileMode (0600), whether it is new or
    // replaces one with another mode. Any failure (of the object, or of the file: a missing
    // directory, a full disk) throws EParser and leaves the target as it
    // was; a failure of the file gives the exception the errno of the call
    // that failed as its code.
    static void write(const String& path, const String& tag, const ISerialize& object);
    // Loads the object from the file's document element, whose name must
    // equal the tag ignoring case. A missing file throws EParser without a
    // log line; every other failure (parse, another document element,
    // which logs "cannot find the document: " and the tag, the object's
    // own) throws EParser too.
    static void read(const String& path, const String& tag, ISerialize& object);
};

}  // namespace xml
}  // namespace z2iveroded
