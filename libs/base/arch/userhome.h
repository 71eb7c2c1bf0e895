// The home folder of the process's user as the user database records it,
// for when the environment does not say (a start by a service, a stripped
// environment).
#pragma once

#include <string>

namespace z2iveroded {
namespace arch {

// The effective user's home folder; empty when the database has no entry
// for the user, or an empty one. A record longer than the system's first
// size for one is read whole (up to 1 MiB). Blocks on the database.
std::string userHomeFolder();

}  // namespace arch
}  // namespace z2iveroded
