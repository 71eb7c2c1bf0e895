// The toolkit's own precondition check: a programming error that must stop
// the process in every build, Release included (unlike assert, which NDEBUG
// compiles out). A failed check writes one line naming the check, the
// function and the source position to the standard error stream, then
// aborts. Keep plain assert for what is only a debugging aid.
#pragma once

namespace z2iveroded {

// Writes "Assertion failed: <text> (<function>, <file base name>:<line>)"
// and a line feed to the standard error stream in one write, then calls
// abort(). Safe to call from any thread, also before start-up or after the
// console is gone: it logs through nothing else.
[[noreturn]] void stopOnFailedCheck(const char* text, const char* function, const char* file, int line);

// Stops the process through stopOnFailedCheck when the condition is false.
// The text is the condition as it reads at the call site (the name the
// check is known by); the position is the caller's.
inline void stopUnless(bool condition, const char* text, const char* function = __builtin_FUNCTION(),
                       const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (__builtin_expect(!condition, 0)) {
        stopOnFailedCheck(text, function, file, line);
    }
}

}  // namespace z2iveroded
