// Arbitrary bytes through the console's writer, as a line's text and split
// into a class and a method name: each call is one line of the file and the
// same line for the system log, which holds no control byte, no C1 control,
// no U+2028 or U+2029 and nothing that is not UTF-8; a line within the
// bound reads back as the very text, and a longer one is cut after the
// bound with the count of what it left out. The bytes are also read as an
// escaped form: read back only when they are the one that the writer
// gives their reading.
#include "libs/base/console.h"
#include "libs/base/logline.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

using z2iveroded::String;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "log fuzz: %s\n", what);
        std::abort();
    }
}

class LastLine : public z2iveroded::ILineSink {
public:
    void write(z2iveroded::LogCategory, const String& line) override { m_line.assign(line.array(), line.length()); }
    std::string m_line;
};

// A console of its own whose TRACE lines go to a memory stream.
struct Writer {
    Writer() : console(new z2iveroded::Console)
    {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        console->setSink(&sink);
        stream = open_memstream(&bytes, &size);
        console->setStream(z2iveroded::LOG_TRACE, stream, String("memory"));
    }
    ~Writer()
    {
        console->quit_and_join();
        console.clear();
        std::free(bytes);
    }

    // Prints one line; what the stream got. Each line is written over the
    // last (the console prints on this thread), so the memory stays small.
    std::string print(const String& className, const String& method, const String& text)
    {
        std::rewind(stream);
        console->print(z2iveroded::LOG_TRACE, String("fuzz"), className, method, text);
        return std::string(bytes, size);
    }

    LastLine sink;
    // The console's: closed by it.
    std::FILE* stream = nullptr;
    char* bytes = nullptr;
    size_t size = 0;
    z2iveroded::gc::Pointer<z2iveroded::Console> console;
};

// One line of the stream, the sink's line after its date, and nothing in
// it that a terminal or a reader could take for a control or a line end.
void requireOneLine(const std::string& written, const std::string& line)
{
    require(!written.empty() && written.back() == '\n', "line without its end");
    require(written.find('\n') == written.size() - 1, "more than one line");
    require(written.size() > line.size() && written.compare(written.size() - 1 - line.size(), line.size(), line) == 0,
            "the file's line is not the system log's");
    std::mbstate_t state{};
    for (size_t at = 0; at < line.size();) {
        wchar_t c;
        const size_t n = std::mbrtowc(&c, line.data() + at, line.size() - at, &state);
        require(n != 0, "a NUL byte");
        require(n != static_cast<size_t>(-1) && n != static_cast<size_t>(-2), "not UTF-8");
        require(c >= 0x20 && (c < 0x7f || c >= 0xa0) && c != 0x2028 && c != 0x2029, "a control");
        at += n;
    }
}

// The text of a line within the bound is the input, escaped; a longer
// line holds the bound's worth of it and the count of the rest.
void requireReadBack(const std::string& line, const std::string& head, const std::string& input)
{
    require(line.compare(0, head.size(), head) == 0, "the line's start changed");
    std::string logged = line.substr(head.size());
    size_t leftOut = 0;
    if (line.size() > z2iveroded::LogLine::bound) {
        const size_t marker = logged.rfind("\\[cut: ");
        require(marker != std::string::npos, "a long line without its marker");
        require(head.size() + marker <= z2iveroded::LogLine::bound, "a line past its bound");
        leftOut = std::strtoul(logged.c_str() + marker + 7, nullptr, 10);
        require(logged.compare(logged.size() - 16, 16, " bytes left out]") == 0, "a marker without its end");
        logged.resize(marker);
    }
    String text;
    require(z2iveroded::fromLoggable(z2iveroded::copy(logged.data(), static_cast<unsigned int>(logged.size())), text),
            "a text that does not read back");
    require(text.length() + leftOut == input.size(), "bytes lost or counted twice");
    require(input.compare(0, text.length(), text.array(), text.length()) == 0, "a text that reads back otherwise");
}

// The escaped form of any text reads back as that text, and a form that
// reads back at all is the escaped form of what it reads as: the reader
// takes no form that the writer never writes.
void requireOneForm(const String& text)
{
    String back;
    require(z2iveroded::fromLoggable(z2iveroded::loggable(text), back), "an escaped form that does not read back");
    require(back == text, "an escaped form that reads back otherwise");
    if (z2iveroded::fromLoggable(text, back)) {
        require(z2iveroded::loggable(back) == text, "a form read back that the writer does not write");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Writer writer;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const String text = z2iveroded::copy(input.data(), static_cast<unsigned int>(input.size()));
    requireOneForm(text);

    const std::string written = writer.print(String("Class"), String("method"), text);
    requireOneLine(written, writer.sink.m_line);
    requireReadBack(writer.sink.m_line, "[fuzz] TRACE Class.method ", input);

    const unsigned int half = text.length() / 2;
    requireOneLine(writer.print(text.substr(0, half), text.substr(half), String()), writer.sink.m_line);
    return 0;
}
