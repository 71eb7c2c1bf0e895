// Why a document could not be stored: the exception of Parser::write
// carries the errno of the file call that failed, so that the user can be
// told the reason in the system's words.
#include "libs/base/serializelist.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/xmlparser.h"

#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace z2iveroded {
namespace xml {
namespace {

// The code of the EParser that storing the object at the path throws; -1
// when it throws none.
int errorCodeOfWrite(const String& path, const ISerialize& object)
{
    try {
        Parser::write(path, "doc", object);
    } catch (const EParser& e) {
        return e.getErrorCode();
    }
    return -1;
}

TEST(DocumentSaveFailure, CarriesTheErrnoOfTheFileCallThatFailed)
{
    z2test::TempHome home;
    home.writeFile("file", "");
    ASSERT_EQ(0, ::mkdir((home / "folder.xml").c_str(), 0700));
    const List<String> empty("items");
    const struct {
        const char* place;
        const char* path;
        int error;
    } cases[] = {
        {"in a missing folder", "missing/doc.xml", ENOENT},
        {"below a file", "file/doc.xml", ENOTDIR},
        {"where a folder is", "folder.xml", EISDIR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error, errorCodeOfWrite(home.at(c.path), empty)) << c.place << ": " << std::strerror(c.error);
    }
}

}  // namespace
}  // namespace xml
}  // namespace z2iveroded
