/*
 * Tells by their text alone, without touching the disk, which names the store keeps for its own
 * files and folders, paces the tries for a held lock, and passes each finished step to a hook. The
 * hook pointer is the one piece of shared state, and it is atomic.
 */
#include "apps/darudazudadu/store/storelock.h"

#include "apps/darudazudadu/store/storenames.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace z2iveroded {
namespace detail {

std::atomic<void (*)(const char*)> storeStepDoneForTests{nullptr};

namespace {

// The characters that mkstemp and mkdtemp fill in.
constexpr std::size_t uniqueLength = 6;

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

}  // namespace

bool isTemporaryName(const std::string& name, const char* purpose)
{
    const std::string marker = std::string(".") + purpose + ".";
    // Something must stand before the marker: "a.part.Ab12Cd" (13 characters) passes,
    // ".part.Ab12Cd" (12) does not.
    if (name.size() <= marker.size() + uniqueLength) {
        return false;
    }
    const std::size_t unique = name.size() - uniqueLength;
    return std::all_of(name.begin() + static_cast<long>(unique), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }) &&
           name.compare(unique - marker.size(), marker.size(), marker) == 0;
}

bool isStoreName(const std::string& name)
{
    const std::size_t suffix = std::strlen(lockSuffix);
    if (isTemporaryName(name, downloadPurpose) || isTemporaryName(name, stagingPurpose) ||
        (name.size() >= suffix && name.compare(name.size() - suffix, suffix, lockSuffix) == 0)) {
        return true;
    }
    // The store's folders, in any case: the data folder may be on a file
    // system that takes "pkis" for "PKIs".
    const std::string folder = lowered(name);
    // "PluginDll_" with its underscore does not match "PluginDllNoTunnel_", so each prefix needs
    // its own test.
    const auto startsWith = [&folder](const char* prefix) { return folder.rfind(lowered(prefix), 0) == 0; };
    return folder == lowered(certificateFolder) || startsWith(pluginDigestPrefix) ||
           startsWith(noTunnelDigestPrefix) || startsWith(hostCheckerDigestPrefix);
}

bool pauseBetweenTries(const StopToken& stop, unsigned attempt)
{
    // Doubles from 1 ms: attempts 0 to 5 wait 1 to 32 ms, later ones 50. Capping the exponent at 6
    // keeps the shift defined for any attempt count.
    return !stop.waitFor(std::min<std::uint64_t>(50, std::uint64_t(1) << std::min(attempt, 6u)));
}

void storeStep(const char* step)
{
    // Loaded once, so a hook cleared between the test and the call cannot lead to a null call.
    if (void (*const done)(const char*) = storeStepDoneForTests.load()) {
        done(step);
    }
}

}  // namespace detail
}  // namespace z2iveroded
