#include "libs/base/string.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

// find jumps between occurrences of the needle's first byte; near misses,
// overlaps and matches that end exactly at the range's end are where such a
// loop goes wrong. Every haystack and needle over a two-letter alphabet, up
// to 7 and 3 bytes, against std::string over the same range.
TEST(StringFind, AgreesWithStdStringOnEveryShortText)
{
    for (unsigned int size = 0; size <= 7; ++size) {
        for (unsigned int bits = 0; bits < (1u << size); ++bits) {
            std::string hay;
            for (unsigned int i = 0; i < size; ++i) {
                hay += (bits >> i & 1) ? 'b' : 'a';
            }
            const String s = copy(hay.data(), size);
            for (unsigned int n = 1; n <= 3; ++n) {
                for (unsigned int needleBits = 0; needleBits < (1u << n); ++needleBits) {
                    std::string needle;
                    for (unsigned int i = 0; i < n; ++i) {
                        needle += (needleBits >> i & 1) ? 'b' : 'a';
                    }
                    for (unsigned int first = 0; first <= size; ++first) {
                        for (unsigned int last = first; last <= size; ++last) {
                            const size_t hit = hay.substr(0, last).find(needle, first);
                            const unsigned int expected =
                                hit == std::string::npos ? String::npos : unsigned(hit);
                            ASSERT_EQ(expected, s.find(needle.data(), n, first, last))
                                << hay << " " << needle << " " << first << ".." << last;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace z2iveroded
