/*
 * Checks the text an exception gives for its throw site, alone and with a catch site appended, and
 * that null access through the pointer class raises NullException. The expected strings are
 * compared whole, so they fix the format: name, base name of the file, line, and the code in
 * parentheses if it isn't 0.
 */
#include "libs/base/exceptions.h"
#include "libs/base/gcpointer.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

// Takes the length from the string itself, so the comparison doesn't depend on a terminating zero.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

struct BaseNameCase {
    const char* path;
    const char* expected;
};

TEST(ExceptionTest, CutsTheSourcePathToItsBaseName)
{
    // The cut is made at the last slash; a backslash counts just when the path has no slash. So
    // a\b/c gives c, while a/b\c keeps b\c.
    const BaseNameCase cases[] = {
        {"a/b/c", "c"}, {"a\\b\\c", "c"}, {"plain", "plain"}, {"a\\b/c", "c"}, {"a/b\\c", "b\\c"},
    };
    for (const auto& c : cases) {
        Exception e("EFile", c.path, 42);
        EXPECT_EQ(std::string("EFile:") + c.expected + ":42", e.toString().str()) << c.path;
    }
}

TEST(ExceptionTest, RendersNameFileLineAndCodeWhenSet)
{
    struct Case {
        int code;
        int line;
        const char* expected;
    };
    // Line and code are printed as unsigned 32-bit numbers, so -1 becomes 4294967295. Code 0 means
    // none and leaves out the parentheses.
    const Case cases[] = {
        {0, 42, "EFile:file:42"},
        {5, 42, "EFile:file:42(5)"},
        {0, -1, "EFile:file:4294967295"},
        {-1, 42, "EFile:file:42(4294967295)"},
    };
    for (const Case& c : cases) {
        const Exception e(c.code, "EFile", "/src/libs/base/file", c.line);
        EXPECT_EQ(c.expected, text(e.toString()));
        EXPECT_EQ(c.code, e.getErrorCode());
    }
    EXPECT_EQ(0, Exception("EFile", "file", 1).getErrorCode());
}

TEST(ExceptionTest, TraceAppendsTheCatchSite)
{
    const Exception plain("EFile", "/src/libs/base/file", 42);
    EXPECT_EQ("EFile:file:42 -> main:7", text(plain.trace("/src/apps/main", 7)));
    const Exception coded(5, "EFile", "/src/libs/base/file", 42);
    // The catch path is cut by the same rule as the throw path, and the code stays with the throw
    // site.
    EXPECT_EQ("EFile:file:42(5) -> main:7", text(coded.trace("C:\\src\\main", 7)));
    EXPECT_EQ("EFile:file:42 -> main:4294967295", text(plain.trace("main", -1)));
}

TEST(ExceptionTest, CopyKeepsAllFourValues)
{
    const Exception original(9, copy("EName"), copy("dir/unit.cpp"), 12);
    const Exception copied(original);
    EXPECT_EQ("EName:unit.cpp:12(9)", text(copied.toString()));
    EXPECT_EQ(9, copied.getErrorCode());
}

// Built from a throw site's own strings, the exception keeps them alive.
TEST(ExceptionTest, OutlivesTheStringsItWasBuiltFrom)
{
    Exception* e;
    {
        String name = copy("ETemporary");
        String path = copy("some/dir/temporary.cpp");
        e = new Exception(name, path, 3);
    }
    // Both strings left scope with the block above, so this text can be right only if the
    // exception holds on to them.
    EXPECT_EQ("ETemporary:temporary.cpp:3", text(e->toString()));
    delete e;
}

TEST(NullException, NullAccessThrowsTheExactText)
{
    struct Thing : gc::ObjectDelete {
        const char* getClassName() const override { return "Thing"; }
        int m_value = 0;
    };
    struct Access {
        const char* name;
        void (*access)();
    };
    // Five ways to reach a null, all expected to report the same file and line: they end in one
    // common throw. If that throw reports another line, the expected text below has to follow.
    const Access accesses[] = {
        {"operator->", [] { (void)gc::Pointer<Thing>()->m_value; }},
        {"operator*", [] { (void)*gc::Pointer<Thing>(); }},
        {"get", [] { (void)gc::Pointer<Thing>().get(); }},
        {"throwIfNull", [] { gc::Object::throwIfNull(nullptr); }},
        {"throwNullException", [] { gc::Object::throwNullException(); }},
    };
    for (const Access& a : accesses) {
        try {
            a.access();
            ADD_FAILURE() << a.name << " did not throw";
        } catch (const Exception& e) {
            // Caught by the base class, so the cast is what proves the thrown type.
            EXPECT_NE(nullptr, dynamic_cast<const NullException*>(&e)) << a.name;
            EXPECT_EQ("z2iveroded::NullException:gcobject.cpp:12", text(e.toString())) << a.name;
            EXPECT_EQ(0, e.getErrorCode()) << a.name;
        }
    }
}

// Every class of the family hands its arguments unchanged to Exception.
template <class E>
class ExceptionFamily : public ::testing::Test {};
using FamilyTypes = ::testing::Types<NullException, ENotImplemented, EBadItem, EReader, EKeyReader>;
TYPED_TEST_SUITE(ExceptionFamily, FamilyTypes);

// Runs once per listed type and covers both constructors, without and with a code. Catching by the
// base class also proves the inheritance.
TYPED_TEST(ExceptionFamily, ForwardsItsArgumentsAndIsCaughtAsException)
{
    try {
        throw TypeParam("EName", "a/b.cpp", 10);
    } catch (const Exception& e) {
        EXPECT_EQ("EName:b.cpp:10", text(e.toString()));
    }
    try {
        throw TypeParam(3, "EName", "a/b.cpp", 10);
    } catch (const Exception& e) {
        EXPECT_EQ("EName:b.cpp:10(3)", text(e.toString()));
        EXPECT_EQ(3, e.getErrorCode());
    }
}

}  // namespace
}  // namespace z2iveroded
