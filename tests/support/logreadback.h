// The log as its writers put it out, read back, for tests of texts from
// outside that reach the log: while a LogReadBack lives, the process-wide
// console writes some categories into a file and the others to standard
// output, which goes into a file of the test's folder, and the lines it
// hands to the system log go to a recorder instead. finish() waits until
// every line logged before it is out and gives back each output's lines.
//
// Standard output is the test program's own for that time: take the
// expectations after finish(). Afterwards the console writes every category
// to standard output and its lines to the system log again, as in a test
// program that has just started.
#pragma once

#include "libs/base/console.h"
#include "libs/base/log.h"

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace z2test {

class LogReadBack {
public:
    struct Lines {
        // Each without its line feed, the read-back's own markers left out.
        std::vector<std::string> file;
        std::vector<std::string> console;
        std::vector<std::string> system;
        // What follows the last line feed of the file or of standard output.
        std::string unterminated;

        // The lines of the file and of standard output, without their date.
        std::vector<std::string> undated() const;
        // One of those, without its date, ends with "<label> <class>.<method> "
        // and a text; the texts of all such lines, escaped as they are.
        std::vector<std::string> texts(const std::string& origin) const;
        // Every call one line: each output's lines are the system log's, no
        // line is unterminated, and none holds a control (controlIn).
        void expectOneLinePerCall() const;
    };

    // Routes the categories named to the file, created afresh (truncated
    // when it is there), and the others to standard output, which goes
    // into folder/stdout. Lines logged before are first let out where they
    // were going, and not counted; build it while nothing else logs.
    LogReadBack(const std::string& folder, const std::string& file,
                std::initializer_list<z2iveroded::LogCategory> toFile);
    ~LogReadBack();
    LogReadBack(const LogReadBack&) = delete;
    LogReadBack& operator=(const LogReadBack&) = delete;

    // Logs a marker in each category, waits (at most 30 s) until each
    // output holds its markers, gives standard output back and returns the
    // lines. Once only, when nothing else logs any more.
    Lines finish();

private:
    class Recorder;

    void restoreStandardOutput();

    std::string m_file;
    std::string m_captured;
    std::vector<z2iveroded::LogCategory> m_toFile;
    std::unique_ptr<Recorder> m_recorder;
    int m_savedStandardOutput;
};

// A text that a peer sends to forge a log line, to drive the user's
// terminal, or to fill the log.
struct HostileText {
    const char* name;
    std::string text;
};

// A line feed, CR LF, a bare CR, ESC sequences, BEL, the C1 CSI, U+2028, a
// backslash and an n, bytes that are not UTF-8, and a megabyte. Each holds
// its attack in its first 24 bytes (what a parse error quotes), none holds
// "<" and none begins or ends with a blank or a line end, so that a document
// or a header made of it is refused whole.
const std::vector<HostileText>& hostileTexts();

// Its name as a test's name: letters and digits, "_" for the rest.
std::string testName(const HostileText& hostile);

// Google Test prints the name, not the bytes.
void PrintTo(const HostileText& hostile, std::ostream* out);

// A description of the first thing in a written line that no log line may
// hold: a byte that is not valid UTF-8, a C0 or C1 control, DEL, or U+2028
// or U+2029 (judged by the C library's converter); empty when there is none.
std::string controlIn(const std::string& line);

// True when the text of a log line (as texts() gives it) reads back as the
// expected bytes: whole, or cut after a part of them with the marker that
// counts the rest.
bool readsBackAs(const std::string& logged, const std::string& expected);

}  // namespace z2test
