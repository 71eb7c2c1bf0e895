// The names that the module store gives its own folders beside the files
// that the gateway names: the certificates' folder and the prefixes of the
// sub-clients' digest folders. A name from the gateway is never one of them
// (isStoreName), so that no archive or certificate of the gateway's is
// ever one of the store's folders.
#pragma once

namespace z2iveroded {
namespace detail {

constexpr const char* certificateFolder = "PKIs";
constexpr const char* pluginDigestPrefix = "PluginDll_";
constexpr const char* noTunnelDigestPrefix = "PluginDllNoTunnel_";
constexpr const char* hostCheckerDigestPrefix = "Hostchecker_";

}  // namespace detail
}  // namespace z2iveroded
