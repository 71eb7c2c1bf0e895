#include "libs/base/exceptions.h"
#include "libs/base/gcpointer.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

struct BaseNameCase {
    const char* path;
    const char* expected;
};

TEST(ExceptionTest, CutsTheSourcePathToItsBaseName)
{
    const BaseNameCase cases[] = {
        {"a/b/c", "c"}, {"a\\b\\c", "c"}, {"plain", "plain"}, {"a\\b/c", "c"}, {"a/b\\c", "b\\c"},
    };
    for (const auto& c : cases) {
        Exception e("EFile", c.path, 42);
        EXPECT_EQ(std::string("EFile:") + c.expected + ":42", e.toString().str()) << c.path;
    }
}

}  // namespace
}  // namespace z2iveroded
