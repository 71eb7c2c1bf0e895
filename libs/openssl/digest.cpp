/*
 * Feeds a reader's remaining bytes to a digest through one reused buffer, 2500 bytes going as
 * 1024, 1024 and 452.
 */
#include "libs/openssl/digest.h"

namespace z2iveroded {

Memory Digest::computehash(IDigest& digest, IReader& reader)
{
    Memory buffer;
    buffer.reserve(chunkSize);
    for (unsigned int n = reader.sizeToRead(); n > 0; n = reader.sizeToRead()) {
        reader.read(buffer, n < chunkSize ? n : chunkSize);
        digest.update(buffer);
    }
    return digest.final();
}

}  // namespace z2iveroded
