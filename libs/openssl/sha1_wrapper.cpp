/*
 * Hashes a buffer or a string's bytes in one call, keeping no state.
 */
#include "libs/openssl/sha1_wrapper.h"

namespace z2iveroded {
namespace tls {

Memory sha1(const Memory& data)
{
    return SHA1::oneShot(data);
}

Memory sha1(const String& data)
{
    return SHA1::oneShot(Memory(data));
}

}  // namespace tls
}  // namespace z2iveroded
