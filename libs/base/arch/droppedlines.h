// The lines that an output did not take: an output that may take nothing
// for a while (a log daemon that reads nothing, a pipe whose reader
// stopped) must never hold the program, so a line that it does not take at
// once is dropped and counted, and the first line that it takes again
// comes after one that says how many were dropped. The system log's sender
// and the console's standard outputs count with it.
#pragma once

#include <string>

namespace z2iveroded {
namespace arch {

class DroppedLines {
public:
    // output names the output in the notice ("the system log").
    constexpr explicit DroppedLines(const char* output) : m_output(output), m_count(0) {}

    // Before the next line: hands the notice of the lines dropped so far to
    // send, which returns whether the output took it. True when nothing is
    // left to tell, false (the count kept) when the output did not take it.
    template <class Send>
    bool tell(Send send)
    {
        if (m_count == 0) {
            return true;
        }
        if (!send(notice())) {
            return false;
        }
        m_count = 0;
        return true;
    }
    // Hands line to send after the notice of those dropped before it;
    // counts it when either does not go.
    template <class Line, class Send>
    void pass(const Line& line, Send send)
    {
        if (!tell(send) || !send(line)) {
            drop();
        }
    }
    void drop(unsigned long lines = 1) { m_count += lines; }
    unsigned long count() const { return m_count; }
    // "3 lines were dropped: the system log took none for a while".
    std::string notice() const;

private:
    const char* m_output;
    unsigned long m_count;
};

}  // namespace arch
}  // namespace z2iveroded
