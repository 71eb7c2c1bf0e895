// What a catch (...) that reports "unhandled exception" says the exception
// was: the type as the source names it, what a std::exception says beyond
// its type, the toolkit's own text for its exceptions.
#include "libs/base/caughtexception.h"

#include "libs/base/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace z2iveroded {
namespace {

struct ModuleFault {
    int code;
};

struct Case {
    const char* name;
    std::function<void()> raise;
    std::string text;
};

std::string textOfWhatIsThrown(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (...) {
        const String text = caughtExceptionText();
        return std::string(text.array(), text.length());
    }
    return "nothing thrown";
}

TEST(CaughtException, SaysWhatTheExceptionWas)
{
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"a standard error with a text", [] { throw std::runtime_error("no route"); },
         "std::runtime_error: no route"},
        {"a standard error without one", [] { throw std::runtime_error(""); }, "std::runtime_error"},
        {"a toolkit exception", [] { throw NullException(12, "NullException", "gcpointer.h", 40); },
         "NullException:gcpointer.h:40(12)"},
        {"a class of a module's own", [] { throw ModuleFault{3}; }, "z2iveroded::(anonymous namespace)::ModuleFault"},
        {"a number", [] { throw 7; }, "int"},
        {"a text", [] { throw "gone"; }, "char const*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, textOfWhatIsThrown(c.raise));
    }
}

}  // namespace
}  // namespace z2iveroded
