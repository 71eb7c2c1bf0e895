#include "libs/base/log.h"

#include <cstring>

namespace z2iveroded {

namespace {

// The number, a blank and the text.
String numberText(int number, const String& text)
{
    String digits = toString(static_cast<unsigned int>(number));
    unsigned int total = digits.length() + 1 + text.length();
    String line;
    char* bytes = line.reserve(total);
    std::memcpy(bytes, digits.array(), digits.length());
    bytes[digits.length()] = ' ';
    std::memcpy(bytes + digits.length() + 1, text.array(), text.length());
    line.resize(total);
    return line;
}

void send(LogCategory category, const String& className, const String& method, const String& text)
{
    gc::Pointer<ILogSink> sink = console;
    if (sink) {
        sink->log(category, className, method, text);
    }
}

void send(LogCategory category, const String& thread, const String& className,
          const String& method, const String& text)
{
    gc::Pointer<ILogSink> sink = console;
    if (sink) {
        sink->log(category, thread, className, method, text);
    }
}

}  // namespace

void log(LogCategory category, const String& className, const String& method, const String& text)
{
    send(category, className, method, text);
}

void log(LogCategory category, const String& className, const String& method, const char* text)
{
    send(category, className, method, global(text));
}

void log(LogCategory category, const String& thread, const String& className, const String& method,
         const String& text)
{
    send(category, thread, className, method, text);
}

void log(LogCategory category, const String& thread, const String& className, const String& method,
         const char* text)
{
    send(category, thread, className, method, global(text));
}

void log(LogCategory category, const char* thread, const String& className, const String& method,
         const String& text)
{
    send(category, global(thread), className, method, text);
}

void log(LogCategory category, const char* thread, const String& className, const String& method,
         const char* text)
{
    send(category, global(thread), className, method, global(text));
}

void log(LogCategory category, const String& className, int number, const String& text)
{
    if (console) {
        send(category, className, String(), numberText(number, text));
    }
}

void log(LogCategory category, const String& className, int number, const char* text)
{
    log(category, className, number, global(text));
}

void log(LogCategory category, const String& thread, const String& className, int number,
         const String& text)
{
    if (console) {
        send(category, thread, className, String(), numberText(number, text));
    }
}

void log(LogCategory category, const String& thread, const String& className, int number,
         const char* text)
{
    log(category, thread, className, number, global(text));
}

void log(LogCategory category, const char* thread, const String& className, int number,
         const String& text)
{
    log(category, global(thread), className, number, text);
}

void log(LogCategory category, const char* thread, const String& className, int number,
         const char* text)
{
    log(category, global(thread), className, number, global(text));
}

}  // namespace z2iveroded
