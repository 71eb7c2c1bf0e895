// A debugging aid: shows the process identifier and the command line in a
// modal dialog. Nothing in the program calls it.
#pragma once

namespace debug {

void showParameters(int argc, char** argv);

}  // namespace debug
