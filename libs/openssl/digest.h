// The digest interface, and the loop that digests everything a positional
// reader still holds.
#pragma once

#include "libs/base/memory.h"
#include "libs/base/serialize.h"

namespace z2iveroded {

class IDigest {
public:
    virtual void update(const Memory& data) = 0;
    // Ends the digest and returns it (empty when the digest failed).
    virtual Memory final() = 0;
    // Digests what the reader still holds and returns final().
    virtual Memory computehash(IReader& reader) = 0;
    virtual ~IDigest() {}
};

class Digest : public IDigest {
public:
    Memory computehash(IReader& reader) override { return computehash(*this, reader); }

    // Feeds the digest in chunks of at most chunkSize bytes until the
    // reader's sizeToRead() is 0, then returns the digest's final().
    static Memory computehash(IDigest& digest, IReader& reader);

    static const unsigned int chunkSize = 1024;
};

}  // namespace z2iveroded
