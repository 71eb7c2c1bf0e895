// The standard output or error as the console writes its lines there:
// without ever waiting on it. Its reader may have stopped (a journal's
// stream, a session's pipe that reads nothing), a terminal may be held:
// what it does not take at once is dropped and counted (droppedlines.h),
// never waited for. A regular file takes every line, as the log files do.
//
// The descriptor's own open file is shared with whoever started the
// program, so it is never made non-blocking: a pipe, a terminal or a
// device is written through a private non-blocking opening of the same
// object (/proc/self/fd/N), a socket with sends that do not wait; where no
// such opening can be made, a pipe gets a write only when it has room for
// it. The object behind the descriptor is looked at again before each
// write: the program may put another one there (/dev/null on a closed
// descriptor).
//
// Not thread-safe: the console calls it under its print lock.
#pragma once

#include "libs/base/arch/droppedlines.h"

#include <sys/types.h>

#include <string>

namespace z2iveroded {
namespace arch {

class StandardOutput {
public:
    // fd is 1 or 2; output names it in the notice of the lines dropped
    // ("the standard output").
    StandardOutput(int fd, const char* output);
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Hands over whole lines (lines ends with a line feed), in order, as
    // many as the output takes at once; drops and counts the rest. After a
    // drop, the first lines it takes follow the notice of the count, made
    // into a line by noticeLine(text) (a line feed at its end). A line that
    // the output took in part is finished before anything else, so that
    // lines stay whole.
    template <class NoticeLine>
    void writeLines(const std::string& lines, NoticeLine noticeLine)
    {
        // A notice taken in part leaves no room for more.
        if (!finishCut() ||
            !m_dropped.tell([&](const std::string& text) { return writeNotice(noticeLine(text)); }) ||
            !m_cut.empty()) {
            m_dropped.drop(lineCount(lines, 0));
            return;
        }
        m_dropped.drop(lineCount(lines, writeWhole(lines)));
    }

private:
    enum class Kind { none, file, socket, privateOpening, polled };

    // Fits the way of writing to the object now behind the descriptor.
    void follow();
    // What the output takes of data now, in bytes.
    size_t take(const char* data, size_t size);
    // Writes the rest of a line that the output took in part; true when
    // nothing of it is left.
    bool finishCut();
    // True when the output took the notice (a part of it is finished as a
    // cut line).
    bool writeNotice(const std::string& line);
    // Writes the lines, in writes of whole lines that a pipe takes whole or
    // not at all, until the output takes no more; returns where the lines
    // it did not take begin (the rest of a line taken in part is kept).
    size_t writeWhole(const std::string& lines);
    static unsigned long lineCount(const std::string& lines, size_t from);
    void closePrivate();

    const int m_fd;
    Kind m_kind;
    int m_private;
    dev_t m_device;
    ino_t m_inode;
    // The rest of a line that the output took in part.
    std::string m_cut;
    DroppedLines m_dropped;
};

}  // namespace arch
}  // namespace z2iveroded
