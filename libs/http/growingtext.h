// Appending to a text that is built from many small pieces (a header a line
// at a time, a query a parameter at a time). A String grows by exactly what
// is appended, so such a text would be copied once a piece: here, when it
// must grow, it grows by as much again as it holds, and is copied a
// logarithmic number of times in all.
#pragma once

#include "libs/base/memoryblock.h"
#include "libs/base/string.h"

#include <algorithm>

namespace z2iveroded {
namespace http {
namespace detail {

inline unsigned int lengthOf(const String& piece)
{
    return piece.length();
}

inline unsigned int lengthOf(const char* piece)
{
    return length(piece);
}

template <class... Pieces>
void appendGrowing(String& text, const Pieces&... pieces)
{
    const unsigned int added = (lengthOf(pieces) + ...);
    const MemoryBlock* block = text.block().uget();
    if (block == nullptr || block->length() - text.length() <= added) {
        text.reserve(std::max(added, text.length()));
    }
    text.append(pieces...);
}

}  // namespace detail
}  // namespace http
}  // namespace z2iveroded
