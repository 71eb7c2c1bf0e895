/*
 * Turns console log calls into lines on standard error: logToStderr installs one sink as the
 * console's receiver, and both log overloads end in the same fprintf.
 */
#include "tests/support/stderrsink.h"

#include "libs/base/console.h"

#include <cstdio>

namespace z2test {

namespace {

using z2iveroded::LogCategory;
using z2iveroded::String;

class StderrSink : public z2iveroded::ILogSink {
public:
    void log(LogCategory category, const String& className, const String& method,
             const String& text) override
    {
        // Indexed by the category itself, so its values must run from 0 to 3 in this order.
        static const char* const labels[] = {"TRACE", "DEBUG", "ERROR", "ASSERT"};
        // The lengths bound each %.*s, so the arrays need no terminator.
        std::fprintf(stderr, "%s %.*s.%.*s %.*s\n", labels[category], static_cast<int>(className.length()),
                     className.array(), static_cast<int>(method.length()), method.array(),
                     static_cast<int>(text.length()), text.array());
    }

    void log(LogCategory category, const String&, const String& className, const String& method,
             const String& text) override
    {
        log(category, className, method, text);
    }

    const char* getClassName() const override { return "StderrSink"; }
};

}  // namespace

void logToStderr()
{
    // Kept for the rest of the process, exit included.
    static StderrSink* sink = new StderrSink;
    z2iveroded::console->setReceiver(sink);
}

}  // namespace z2test
