// The removal of a test's temporary folder, whatever the test did to it.
#pragma once

#include <string>

namespace z2test {

// Removes a folder and all it holds (never through a link), after giving
// back to its folders the permissions that a test may have taken away.
// Quiet: what cannot be removed stays.
void removeFolder(const std::string& path);

}  // namespace z2test
