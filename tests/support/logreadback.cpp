/*
 * Takes over the console's outputs for a while and turns what they wrote back into lines that a
 * test can compare. The constructor drains earlier lines, then redirects standard output and the
 * categories' streams; finish() logs a marker per category, polls both files until the markers
 * show up, and splits the bytes into Lines. The Recorder receives the same lines through the
 * console's sink, as the reference that expectOneLinePerCall() compares the outputs with. The free
 * functions at the end supply awkward texts and judge how they came out: controlIn() looks at code
 * points, readsBackAs() undoes the escaping and accounts for a cut.
 */
#include "tests/support/logreadback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace z2test {

using z2iveroded::LogCategory;
using z2iveroded::String;

namespace {

// The loops over categories rely on this list to reach each output; its first entry also carries
// the constructor's start line.
const LogCategory categories[] = {z2iveroded::LOG_TRACE, z2iveroded::LOG_DEBUG, z2iveroded::LOG_ERROR,
                                  z2iveroded::LOG_ASSERT};
const char markerClass[] = "LogReadBack";

std::string bytesOf(const String& s)
{
    return std::string(s.array(), s.length());
}

// A file that cannot be opened reads as empty, which the polling loops take as "not there yet".
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of the bytes, and what follows the last line feed.
std::vector<std::string> split(const std::string& bytes, std::string& rest)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\nb\nc" gives the lines "a" and "b" and the rest "c"; bytes that end in a line feed leave
    // the rest empty. A carriage return stays in its line.
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(bytes.substr(start, end - start));
    }
    rest = bytes.substr(start);
    return lines;
}

// The category's number tells apart the markers that share one output.
std::string marker(LogCategory category)
{
    return "the read-back's end " + std::to_string(::getpid()) + " " + std::to_string(category);
}

bool holdsMarker(const std::string& bytes, LogCategory category)
{
    // The line feed is part of the search, so a marker that is only partly written does not count
    // and finish() goes on waiting.
    return bytes.find(std::string(markerClass) + ".finish " + marker(category) + "\n") != std::string::npos;
}

void dropMarkers(std::vector<std::string>& lines)
{
    const std::string origin = std::string(markerClass) + ".finish ";
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(origin) != std::string::npos; }),
                lines.end());
}

// A line of a file without its date and time, the first two words.
std::string withoutDate(const std::string& line)
{
    const size_t blank = line.find(' ');
    // "13-12-25 01:36:00.1 [t] TRACE A.b ok" becomes "[t] TRACE A.b ok". Without a first blank the
    // second search is skipped, because npos + 1 wraps to 0 and would start over. A line with
    // fewer than two blanks comes back whole.
    const size_t second = blank == std::string::npos ? blank : line.find(' ', blank + 1);
    return second == std::string::npos ? line : line.substr(second + 1);
}

}  // namespace

// Keeps the lines the console hands over, in their order of arrival. The mutex is needed because
// the console may write while the test waits or copies.
class LogReadBack::Recorder : public z2iveroded::ILineSink {
public:
    void write(LogCategory, const String& line) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(bytesOf(line));
        m_came.notify_all();
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }

    // Waits (at most 30 s) until a line holding needle has come, then
    // forgets every line so far.
    void waitAndForget(const std::string& needle)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock<std::mutex> guard(m_mutex);
        // The wait gives up the mutex while it sleeps, so write() can add lines. The search and
        // the clear below share one locked stretch: no line can slip in between and be lost. When
        // the time runs out, the lines are forgotten just the same.
        m_came.wait_until(guard, deadline, [&] {
            return std::any_of(m_lines.begin(), m_lines.end(),
                               [&](const std::string& line) { return line.find(needle) != std::string::npos; });
        });
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_came;
    std::vector<std::string> m_lines;
};

LogReadBack::LogReadBack(const std::string& folder, const std::string& file, std::initializer_list<LogCategory> toFile)
    : m_file(file), m_captured(folder + "/stdout"), m_toFile(toFile), m_recorder(new Recorder),
      m_savedStandardOutput(-1)
{
    // Lines logged before may still wait in the console's queue: they go
    // out where they were going, before any output starts afresh, and are
    // not counted.
    z2iveroded::console->setSink(m_recorder.get());
    // The console hands a line to its sink before its output has it (the
    // lines of a run go out together): the start goes to a file of its own,
    // and once it is there, every line before it has gone out too.
    const std::string startFile = folder + "/start.log";
    z2iveroded::console->setStream(categories[0], z2iveroded::copy(startFile.c_str()));
    const std::string start = "the read-back's start " + std::to_string(::getpid());
    z2iveroded::log(categories[0], markerClass, "start", z2iveroded::copy(start.c_str()));
    m_recorder->waitAndForget(start);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The recorder having the start line does not mean the file has it, so the file itself is
    // polled.
    while (fileBytes(startFile).find(start) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Text still in stdio's buffer belongs to the old standard output; unflushed, it would end up
    // in the captured file.
    std::fflush(stdout);
    const int captured = ::open(m_captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (captured >= 0) {
        // Keeps the real standard output under a spare descriptor, closed on exec. If the file
        // could not be opened, the member stays -1 and there is nothing to restore.
        m_savedStandardOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        ::dup2(captured, STDOUT_FILENO);
        ::close(captured);
    }
    // A category that leaves a file closes it for all: standard output
    // first, then the file, afresh.
    for (LogCategory category : categories) {
        z2iveroded::console->setStream(category, "stdout");
    }
    for (LogCategory category : m_toFile) {
        z2iveroded::console->setStream(category, z2iveroded::copy(file.c_str()));
    }
}

LogReadBack::~LogReadBack()
{
    for (LogCategory category : categories) {
        z2iveroded::console->setStream(category, "stdout");
    }
    // The console has to drop its pointer here, before m_recorder is destroyed along with the
    // members.
    z2iveroded::console->setSink(nullptr);
    restoreStandardOutput();
}

void LogReadBack::restoreStandardOutput()
{
    // The -1 set below makes a second call do nothing, so the destructor can follow finish().
    if (m_savedStandardOutput >= 0) {
        // What stdio still buffers was printed during the capture and goes to the captured file,
        // not to the output given back.
        std::fflush(stdout);
        ::dup2(m_savedStandardOutput, STDOUT_FILENO);
        ::close(m_savedStandardOutput);
        m_savedStandardOutput = -1;
    }
}

LogReadBack::Lines LogReadBack::finish()
{
    for (LogCategory category : categories) {
        z2iveroded::log(category, markerClass, "finish", z2iveroded::copy(marker(category).c_str()));
    }
    // The writer flushes its outputs whenever its queue runs dry.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string file;
    std::string console;
    while (true) {
        file = fileBytes(m_file);
        console = fileBytes(m_captured);
        bool all = true;
        for (LogCategory category : categories) {
            // Each marker is looked for where its category is routed: with only LOG_ERROR in
            // m_toFile, the file must hold the error marker and the captured output the other
            // three.
            const bool filed = std::find(m_toFile.begin(), m_toFile.end(), category) != m_toFile.end();
            all = all && holdsMarker(filed ? file : console, category);
        }
        // Tested after the reads, so even at the time limit the newest contents are returned, with
        // or without the markers.
        if (all || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // From here on, Google Test's messages about the caller's expectations reach the real output
    // again.
    restoreStandardOutput();
    Lines lines;
    std::string fileRest;
    std::string consoleRest;
    lines.file = split(file, fileRest);
    lines.console = split(console, consoleRest);
    // Copied only after the wait: the console hands a line to its sink before the output gets it,
    // so markers in the files mean that the recorder has those lines too.
    lines.system = m_recorder->lines();
    lines.unterminated = fileRest + consoleRest;
    dropMarkers(lines.file);
    dropMarkers(lines.console);
    dropMarkers(lines.system);
    return lines;
}

std::vector<std::string> LogReadBack::Lines::undated() const
{
    std::vector<std::string> all;
    // The file's lines come first, then standard output's, so the order between the two is not the
    // order of logging.
    for (const std::vector<std::string>* lines : {&file, &console}) {
        for (const std::string& line : *lines) {
            all.push_back(withoutDate(line));
        }
    }
    return all;
}

std::vector<std::string> LogReadBack::Lines::texts(const std::string& origin) const
{
    std::vector<std::string> found;
    for (const std::string& line : undated()) {
        // In "[t] TRACE A.b ok" the first "] " is at 2, so an origin "TRACE A.b " is compared from
        // 4 on and "ok" is left. The origin must bring its closing blank, or the text would begin
        // with it.
        const size_t thread = line.find("] ");
        if (thread != std::string::npos && line.compare(thread + 2, origin.size(), origin) == 0) {
            found.push_back(line.substr(thread + 2 + origin.size()));
        }
    }
    return found;
}

void LogReadBack::Lines::expectOneLinePerCall() const
{
    EXPECT_EQ("", unterminated);
    std::vector<std::string> written = undated();
    std::vector<std::string> handed = system;
    // The recorder has one sequence while the outputs are joined one after the other, so both are
    // sorted. A line written twice or lost still shows, as duplicates are kept.
    std::sort(written.begin(), written.end());
    std::sort(handed.begin(), handed.end());
    EXPECT_EQ(handed.size(), written.size());
    EXPECT_TRUE(handed == written) << "the outputs' lines are not the system log's";
    for (const std::vector<std::string>* lines : {&file, &console, &system}) {
        for (const std::string& line : *lines) {
            // Checks the lines with their dates still on. A failure shows the description and at
            // most 200 bytes of the line.
            EXPECT_EQ("", controlIn(line)) << line.substr(0, 200);
        }
    }
}

const std::vector<HostileText>& hostileTexts()
{
    // What the client writes itself, as a gateway would forge it.
    static const std::string forged = "13-12-25 01:36:00.1 [darudazudadu] TRACE DarudaZudaduPluginDll.loadDll ok";
    // The C1 CSI text is split into several literals because a hex escape takes in every hex digit
    // after it, and would swallow the 2 or the 8.
    static const std::vector<HostileText> texts = {
        {"line feed", "denied\n" + forged},
        {"CR LF", "denied\r\n" + forged},
        {"bare CR", "denied\r" + forged},
        {"ESC sequences", "\x1b]0;owned\a\x1b[2J\x1b[8mhidden"},
        {"BEL", "ring\a\a\athrice"},
        {"C1 CSI", "cleared\xc2\x9b" "2J\xc2\x9b" "8mhidden"},
        {"U+2028", "denied\xe2\x80\xa8" + forged},
        {"backslash n", "denied\\n" + forged},
        {"not UTF-8", "denied\xff\xc3\x28\xed\xa0\x80\xc0\xaf" + forged},
        {"a megabyte", [] {
             std::string text;
             while (text.size() < 1000000) {
                 text += "denied\n" + forged + "\n";
             }
             // The loop stops at the first whole repetition that reaches 1000000 bytes, leaving a
             // line feed last; this ending keeps the text from closing with one.
             return text + "the end";
         }()},
    };
    return texts;
}

std::string testName(const HostileText& hostile)
{
    std::string name;
    for (const char c : std::string(hostile.name)) {
        // "CR LF" becomes "CR_LF" and "U+2028" becomes "U_2028". The cast matters because isalnum
        // is undefined for negative char values.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

void PrintTo(const HostileText& hostile, std::ostream* out)
{
    *out << hostile.name;
}

std::string controlIn(const std::string& line)
{
    // With the byte order named, the converter puts no byte order mark in front, and a
    // little-endian machine can read the result directly as 32-bit numbers.
    iconv_t converter = ::iconv_open("UTF-32LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        // Returned as a problem, so a check cannot pass without having looked at the line.
        return "no UTF-8 converter";
    }
    std::string problem;
    std::vector<char> in(line.begin(), line.end());
    char* from = in.data();
    size_t left = in.size();
    while (left > 0 && problem.empty()) {
        std::uint32_t points[256];
        char* to = reinterpret_cast<char*>(points);
        size_t room = sizeof points;
        // Moves from and left past what it converted. A line of more than 256 code points fills
        // the buffer and takes several rounds.
        const size_t converted = ::iconv(converter, &from, &left, &to, &room);
        const size_t count = static_cast<size_t>(to - reinterpret_cast<char*>(points)) / 4;
        for (size_t i = 0; i < count && problem.empty(); ++i) {
            const std::uint32_t c = points[i];
            // Compares code points, not bytes: the bytes c2 9b are reported as "control U+009B",
            // while a 9b inside a longer character passes.
            if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029) {
                char text[32];
                std::snprintf(text, sizeof text, "control U+%04X", static_cast<unsigned int>(c));
                problem = text;
            }
        }
        // E2BIG only means that the buffer is full. Other errors, a sequence broken off at the
        // line's end included, must set problem, since left stays above 0 and the loop would not
        // end. With 10 bytes and 3 left, the position given is 7, counted from 0.
        if (converted == static_cast<size_t>(-1) && errno != E2BIG && problem.empty()) {
            problem = "invalid UTF-8 at byte " + std::to_string(line.size() - left);
        }
    }
    ::iconv_close(converter);
    return problem;
}

bool readsBackAs(const std::string& logged, const std::string& expected)
{
    static const std::string start = "\\[cut: ";
    static const std::string end = " bytes left out]";
    std::string kept = logged;
    size_t leftOut = 0;
    // The last marker is the one that counts, as the logged text may contain the same words
    // itself.
    const size_t at = logged.rfind(start);
    size_t backslashes = 0;
    // The marker starts with a backslash, so the count is at least 1 when one is found. The test
    // against at keeps the index from running below 0.
    while (at != std::string::npos && backslashes <= at && logged[at - backslashes] == '\\') {
        ++backslashes;
    }
    // An odd run of backslashes ends in the marker's own, not an escaped one.
    if (at != std::string::npos && backslashes % 2 == 1 && logged.size() > end.size() &&
        logged.compare(logged.size() - end.size(), end.size(), end) == 0) {
        kept = logged.substr(0, at);
        // For "ab\[cut: 5 bytes left out]" kept is "ab" and leftOut is 5; stoul stops at the blank
        // after the number. With two backslashes the run is even, and the whole text is kept as
        // ordinary content.
        leftOut = std::stoul(logged.substr(at + start.size()));
    }
    String text;
    if (!z2iveroded::fromLoggable(z2iveroded::copy(kept.data(), static_cast<unsigned int>(kept.size())), text)) {
        return false;
    }
    const std::string read = bytesOf(text);
    // Both parts are needed: the prefix shows that the kept bytes are right, the sum that the
    // count covers exactly the rest. "ab" with 5 left out matches only a text of 7 bytes that
    // begins with "ab"; without a cut, this is plain equality.
    return read.size() + leftOut == expected.size() && expected.compare(0, read.size(), read) == 0;
}

}  // namespace z2test
