// A test's stand-in for the console: while a LogCapture lives, the log calls
// of every thread land in it synchronously, so a test asserts lines without
// waiting for them. Lines without a thread get the caller's own id
// (Thread::getMyIdString), as on the console.
#pragma once

#include "libs/base/console.h"
#include "libs/base/log.h"
#include "libs/base/mutex.h"

#include <string>
#include <vector>

namespace z2test {

struct LogLine {
    z2iveroded::LogCategory category;
    std::string thread;
    std::string className;
    std::string method;
    std::string text;
};

class LogCapture {
public:
    // Installs the capture as the process-wide console's receiver; the
    // destructor puts back what was there.
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The texts of the lines with the given class and method, in order.
    std::vector<std::string> texts(const std::string& className, const std::string& method) const;
    // The ERROR lines, in order, as "Class.method: text"; only those of the
    // class when one is given.
    std::vector<std::string> errors(const std::string& className = std::string()) const;
    // The texts alone of the same lines.
    std::vector<std::string> errorTexts(const std::string& className = std::string()) const;

private:
    class Sink;

    std::vector<LogLine> errorLines(const std::string& className) const;

    z2iveroded::gc::Pointer<z2iveroded::Console> m_console;
    z2iveroded::ILogSink* m_previous;
    z2iveroded::gc::Pointer<Sink> m_sink;
};

}  // namespace z2test
