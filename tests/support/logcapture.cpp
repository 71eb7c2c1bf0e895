/*
 * Swaps a collecting sink in as the console's receiver and answers queries from what it has
 * gathered. Both log overloads turn their arguments into owned strings and meet in add(), which
 * appends under a mutex. The queries work on the copy that lines() takes under the same mutex, so
 * they can run while other threads log. Captures that overlap have to end in reverse order, since
 * each puts back the receiver it found.
 */
#include "tests/support/logcapture.h"

#include "libs/base/synchronize.h"
#include "libs/base/thread.h"

namespace z2test {

using z2iveroded::LogCategory;
using z2iveroded::String;

namespace {

// Goes by the String's own length, so a zero byte inside a logged text is kept.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

}  // namespace

class LogCapture::Sink : public z2iveroded::ILogSink {
public:
    void log(LogCategory category, const String& className, const String& method,
             const String& line) override
    {
        // The id is taken in the thread that logs, before the lock; asked for later, in lines(),
        // it would be the reader's.
        add({category, text(z2iveroded::Thread::getMyIdString()), text(className), text(method),
             text(line)});
    }

    void log(LogCategory category, const String& thread, const String& className,
             const String& method, const String& line) override
    {
        add({category, text(thread), text(className), text(method), text(line)});
    }

    const char* getClassName() const override { return "LogCapture"; }

    std::vector<LogLine> lines()
    {
        z2iveroded::TSynchronize<z2iveroded::IMutex> guard(m_mutex);
        // The returned copy is complete before guard lets go of the mutex.
        return m_lines;
    }

private:
    void add(LogLine line)
    {
        z2iveroded::TSynchronize<z2iveroded::IMutex> guard(m_mutex);
        m_lines.push_back(std::move(line));
    }

    z2iveroded::Mutex m_mutex;
    std::vector<LogLine> m_lines;
};

LogCapture::LogCapture() : m_console(z2iveroded::console), m_previous(nullptr), m_sink(new Sink)
{
    m_previous = m_console->getReceiver();
    m_console->setReceiver(m_sink.uget());
}

LogCapture::~LogCapture()
{
    // Members are destroyed after this body, so m_sink is still there until the console has
    // stopped pointing at it.
    m_console->setReceiver(m_previous);
}

std::vector<LogLine> LogCapture::lines() const
{
    return m_sink->lines();
}

std::vector<std::string> LogCapture::texts(const std::string& className,
                                           const std::string& method) const
{
    std::vector<std::string> found;
    for (const LogLine& line : lines()) {
        if (line.className == className && line.method == method) {
            found.push_back(line.text);
        }
    }
    return found;
}

std::vector<LogLine> LogCapture::errorLines(const std::string& className) const
{
    std::vector<LogLine> found;
    for (const LogLine& line : lines()) {
        // An empty className lets the errors of every class through.
        if (line.category == z2iveroded::LOG_ERROR && (className.empty() || line.className == className)) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::string> LogCapture::errors(const std::string& className) const
{
    std::vector<std::string> found;
    for (const LogLine& line : errorLines(className)) {
        found.push_back(line.className + "." + line.method + ": " + line.text);
    }
    return found;
}

std::vector<std::string> LogCapture::errorTexts(const std::string& className) const
{
    std::vector<std::string> found;
    for (const LogLine& line : errorLines(className)) {
        found.push_back(line.text);
    }
    return found;
}

}  // namespace z2test
