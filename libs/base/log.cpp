/*
 * Brings every form of log call down to the two send functions, one with a thread name and one
 * without, which pass it to the console if there is one. C strings go through global on the way,
 * and a number is put in front of the text with the method left empty. The calls keep no state of
 * their own: the console pointer is all they share.
 */
#include "libs/base/log.h"

#include "libs/base/console.h"
#include "libs/base/stringaddition.h"

namespace z2iveroded {

namespace {

// The number, a blank and the text.
String numberText(int number, const String& text)
{
    // 7 and "ready" give "7 ready"; a negative number wraps, so -2 gives "4294967294 ready".
    return toString(static_cast<unsigned int>(number)) + ' ' + text;
}

void send(LogCategory category, const String& className, const String& method, const String& text)
{
    // The global is read once, so the test and the call below use the same pointer even if console
    // is cleared in between.
    gc::Pointer<Console> sink = console;
    if (sink) {
        sink->log(category, className, method, text);
    }
}

void send(LogCategory category, const String& thread, const String& className,
          const String& method, const String& text)
{
    gc::Pointer<Console> sink = console;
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
    // Spares building the number text when nobody would receive it; send still tests the pointer
    // it reads itself.
    if (console) {
        send(category, className, String(), numberText(number, text));
    }
}

void log(LogCategory category, const String& className, int number, const char* text)
{
    // Without global the call would choose this same overload again and never end.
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
    // Both C strings are converted here, so this goes straight to the String form, which tests
    // console.
    log(category, global(thread), className, number, global(text));
}

}  // namespace z2iveroded
