/*
 * Sorts a program's arguments into operands and refused ones, and builds the name-only command
 * line for the toolkit. A refused argument is reported and skipped, so the operands after it still
 * come through.
 */
#include "apps/darudazudadu/gui/operands.h"

#include <cstdio>

const char* const endOfOptions = "--";

namespace {

// The argument as a line may hold it: no control reaches the terminal.
std::string escaped(const std::string& argument)
{
    std::string out;
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
            // Four characters and the terminating null: a line feed gives "\x0a".
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void refuseArgument(const char* program, const std::string& argument, const char* why)
{
    std::fprintf(stderr, "%s: refused \"%s\": %s\n", program, escaped(argument).c_str(), why);
}

std::vector<std::string> commandOperands(const char* program, int argc, char** argv)
{
    std::vector<std::string> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Only the first "--" is consumed: "a -- -b --" yields a, -b and --.
        if (options && argument == endOfOptions) {
            options = false;
        } else if (options && !argument.empty() && argument[0] == '-') {
            refuseArgument(program, argument, "the program takes no option");
        } else {
            operands.push_back(argument);
        }
    }
    return operands;
}

// m_argv points into m_name, which must therefore be declared, and so initialised, before it; a
// copy's pointer would still lead to the original.
ToolkitCommandLine::ToolkitCommandLine(const char* program, int argc, char** argv)
    : m_name(argc > 0 && argv[0] != nullptr ? argv[0] : program), m_argc(1), m_argv{&m_name[0], nullptr}
{
}
