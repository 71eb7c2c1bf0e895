// The log calls of the whole system: a category, a class or area name, a
// method name and a text, sometimes a thread name or a number. Each call goes
// to the process-wide console; while there is none (before it is built at
// start-up, and again once it is being destroyed at exit) a call does nothing.
// A call may hold any text, from outside the program too: the console writes
// it as one line, escaped (logline.h), so callers escape nothing.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/base/logline.h"
#include "libs/base/string.h"

namespace z2iveroded {

enum LogCategory {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_ERROR = 2,
    LOG_ASSERT = 3,
};

// What receives the log calls: the console, or a receiver a test puts in
// the console's place (Console::setReceiver). The form without a thread
// stands for the calling thread's own id, which the receiver takes when it
// gets the line.
class ILogSink : public gc::ObjectDelete {
public:
    virtual void log(LogCategory category, const String& className, const String& method,
                     const String& text) = 0;
    virtual void log(LogCategory category, const String& thread, const String& className,
                     const String& method, const String& text) = 0;
};

class Console;

// The process-wide console; null while there is none. Set at start-up and
// cleared at exit, on the main thread.
extern gc::Pointer<Console> console;

void log(LogCategory category, const String& className, const String& method, const String& text);
void log(LogCategory category, const String& className, const String& method, const char* text);
void log(LogCategory category, const String& thread, const String& className, const String& method,
         const String& text);
void log(LogCategory category, const String& thread, const String& className, const String& method,
         const char* text);
void log(LogCategory category, const char* thread, const String& className, const String& method,
         const String& text);
void log(LogCategory category, const char* thread, const String& className, const String& method,
         const char* text);

// The number forms: no method, and the text is the number (as an unsigned
// 32-bit value, so -1 reads 4294967295), a blank and the text.
void log(LogCategory category, const String& className, int number, const String& text);
void log(LogCategory category, const String& className, int number, const char* text);
void log(LogCategory category, const String& thread, const String& className, int number,
         const String& text);
void log(LogCategory category, const String& thread, const String& className, int number,
         const char* text);
void log(LogCategory category, const char* thread, const String& className, int number,
         const String& text);
void log(LogCategory category, const char* thread, const String& className, int number,
         const char* text);

}  // namespace z2iveroded
