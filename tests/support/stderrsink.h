// A console stand-in for child processes whose exit is under test: every log
// line goes at once to the standard error stream as "LABEL class.method
// text", so that its order against the process's own exit-time texts shows.
#pragma once

namespace z2test {

// Puts the sink in the process-wide console's place for the rest of the
// process.
void logToStderr();

}  // namespace z2test
