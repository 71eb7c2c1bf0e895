// The command lines of the launcher and of the client program, which take
// operands (URLs) and no option. Neither lets the toolkit read its
// arguments: GTK would take "--gtk-module=PATH" for a module to load into
// the process, or "--display=..." for a display to start on. Each program
// hands wxWidgets its name alone (ToolkitCommandLine) and reads its
// arguments here: an argument that begins with "-" is no operand unless it
// follows "--", which ends the options; every one of them is refused with
// a line on the standard error. The launcher starts each client with "--"
// before its URL, so that nothing of the URL is read as an option there
// either.
#pragma once

#include <string>
#include <vector>

// The argument that ends the options.
extern const char* const endOfOptions;

// The operands of the command line, in order. Every other argument is
// refused with the line `<program>: refused "<argument>": the program takes
// no option` on the standard error (the argument's bytes below 0x20, above
// 0x7e, '"' and '\' written as "\xNN").
std::vector<std::string> commandOperands(const char* program, int argc, char** argv);

// Writes the line `<program>: refused "<argument>": <why>` on the standard
// error, the argument escaped as above.
void refuseArgument(const char* program, const std::string& argument, const char* why);

// The command line that the toolkit gets: the program's name alone (its
// first argument, or the given name when there is none). Lives as long as
// the toolkit may read it.
class ToolkitCommandLine {
public:
    ToolkitCommandLine(const char* program, int argc, char** argv);
    ToolkitCommandLine(const ToolkitCommandLine&) = delete;
    ToolkitCommandLine& operator=(const ToolkitCommandLine&) = delete;

    // For wxEntry, which may change both.
    int& argc() { return m_argc; }
    char** argv() { return m_argv; }

private:
    std::string m_name;
    int m_argc;
    char* m_argv[2];
};
