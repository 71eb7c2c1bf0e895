/*
 * Loads the whole file into memory, then hands its text to a temporary StringParser.
 */
#include "libs/xml/fileparser.h"

#include "libs/base/file.h"
#include "libs/xml/stringparser.h"

namespace z2iveroded {
namespace xml {

Element* FileParser::parse(const String& path)
{
    return StringParser().parse(File::readAllFile(path));
}

}  // namespace xml
}  // namespace z2iveroded
