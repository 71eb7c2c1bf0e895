/*
 * Converts the selection method to and from its word and keeps the process-wide choice. Both
 * loading overloads share load and both storing overloads share word. In SelectConfig, get and set
 * hand AUTO to autoconf, which stores a concrete method through choose.
 */
#include "libs/base/net/selectconfig.h"

#include "libs/base/exception.h"
#include "libs/base/log.h"

namespace z2iveroded {

namespace {

// Being noreturn, it lets word and get end without a return value. The exception carries this
// function's position, so only the logged names tell which caller failed.
[[noreturn]] void unknownConfig(const char* className, const char* method)
{
    log(LOG_ERROR, className, method, "Bug, unknown config");
    throw Exception("Exception", __FILE__, __LINE__);
}

}  // namespace

void SelectMethod::load(const String& word)
{
    const String lowered = word.lower();
    if (lowered == "select") {
        m_value = SELECT;
    } else if (lowered == "poll") {
        m_value = POLL;
    } else if (lowered == "auto") {
        m_value = AUTO;
    } else {
        // Logs the word as it was given, not in lower case.
        log(LOG_ERROR, "SelectMethod", "write", String("Bad config: ") + word);
    }
}

String SelectMethod::word() const
{
    switch (m_value) {
    case AUTO:
        return String("auto");
    case SELECT:
        return String("select");
    case POLL:
        return String("poll");
    }
    unknownConfig("SelectMethod", "read");
}

void SelectMethod::write(IReader& reader)
{
    String text;
    reader.read(text);
    load(text);
}

void SelectMethod::write(IKeyReader& reader)
{
    String text;
    reader.read(text);
    load(text);
}

void SelectMethod::read(IWriter& writer) const
{
    // word() is evaluated first, so a value outside the three throws before anything is written.
    writer.write(word());
}

void SelectMethod::read(IKeyWriter& writer) const
{
    writer.write(word());
}

SelectMethod SelectConfig::get()
{
    // Read once into a local, so the value tested is the value returned even if another thread
    // stores in between.
    const int method = singleton.m_method.load();
    switch (method) {
    case SelectMethod::AUTO:
        autoconf();
        // The second call ends the recursion, because autoconf stores only SELECT or POLL.
        return get();
    case SelectMethod::SELECT:
    case SelectMethod::POLL:
        return SelectMethod(static_cast<SelectMethod::Value>(method));
    }
    unknownConfig("SelectConfig", "getConf");
}

void SelectConfig::set(SelectMethod method)
{
    switch (method) {
    case SelectMethod::AUTO:
        autoconf();
        return;
    case SelectMethod::SELECT:
        choose(SelectMethod::SELECT);
        log(LOG_TRACE, "SelectConfig", "setConf", "Selectors now use select() by configuration.");
        return;
    case SelectMethod::POLL:
        // Checked before choose, so a refused request leaves the earlier method in force.
        if (!singleton.m_pollSupported) {
            log(LOG_ERROR, "SelectConfig", "setConf", "Cannot use poll() on this platform");
            throw Exception("Exception", __FILE__, __LINE__);
        }
        log(LOG_TRACE, "SelectConfig", "setConf", "Selectors now use poll() by configuration.");
        choose(SelectMethod::POLL);
        return;
    }
    unknownConfig("SelectConfig", "setConf");
}

// Replaces an explicit choice as well: called after set(SELECT), it switches to poll where that is
// supported.
void SelectConfig::autoconf()
{
    if (singleton.m_pollSupported) {
        log(LOG_TRACE, "SelectConfig", "autoconf", "poll() is supported on this platform, using poll()");
        choose(SelectMethod::POLL);
    } else {
        log(LOG_TRACE, "SelectConfig", "autoconf", "poll() is not supported on this platform, using select()");
        choose(SelectMethod::SELECT);
    }
}

}  // namespace z2iveroded
