// Parses a whole file with the XML text parser (stringparser.h).
#pragma once

#include "libs/xml/element.h"

namespace z2iveroded {
namespace xml {

class FileParser {
public:
    // The document element of the file, a new tree that the caller owns. A
    // file that cannot be opened logs "cannot open " and the path at TRACE
    // and throws EFile; otherwise as StringParser::parse.
    Element* parse(const String& path);
};

}  // namespace xml
}  // namespace z2iveroded
