/*
 * Hashes a buffer or a string's bytes in one call, keeping no state.
 */
#include "libs/openssl/md5_wrapper.h"

namespace z2iveroded {
namespace tls {

Memory md5(const Memory& data)
{
    return MD5::oneShot(data);
}

Memory md5(const String& data)
{
    return MD5::oneShot(Memory(data));
}

}  // namespace tls
}  // namespace z2iveroded
