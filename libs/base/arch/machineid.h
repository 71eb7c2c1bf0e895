// The machine's own identity: a number that the system draws once for its
// installation and keeps, which names the machine whatever its node name
// becomes (a laptop's follows the network it joins).
//
// Debian keeps it in /etc/machine-id, or in /var/lib/dbus/machine-id on a
// system where only D-Bus made one: 32 lowercase hexadecimal digits and a
// line feed. Another system keeps it elsewhere, and its layer gives it in
// the same form: macOS has the IOPlatformUUID property of the I/O
// registry's platform expert device (IORegistryEntryCreateCFProperty; its
// dashes dropped, its letters lowercased), FreeBSD the kern.hostuuid
// sysctl.
#pragma once

#include <optional>
#include <string>

namespace z2iveroded {
namespace arch {

// The identity, 32 lowercase hexadecimal digits, from the first of the two
// files that holds one whole; none when neither does. Each file is opened
// once (following a link, never waiting on what it leads to) and read from
// that descriptor alone, a few bytes past the form at most: anything else
// than a regular file holding the form exactly (an empty file, the
// "uninitialized" of a first boot, all zeros, a longer text) holds none.
std::optional<std::string> machineIdentity();

}  // namespace arch
}  // namespace z2iveroded
