// Finds the next byte of a class with one table lookup per byte, and the
// process-wide scanners for blanks, digits and hexadecimal digits. A
// scanner never changes after construction and may be used from any thread.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

class FastScanner1 {
public:
    enum Mode {
        IN_SET = 0,      // marks exactly the listed bytes
        NOT_IN_SET = 1,  // marks every byte but the listed ones
    };

    // set: the NUL-terminated list of bytes.
    constexpr FastScanner1(Mode mode, const char* set) : m_marked()
    {
        for (unsigned int b = 0; b < 256; ++b) {
            m_marked[b] = mode == NOT_IN_SET;
        }
        for (; *set != '\0'; ++set) {
            m_marked[static_cast<unsigned char>(*set)] = mode == IN_SET;
        }
    }

    // The first marked position at or after pos, or npos.
    unsigned int findNextPos(const String& text, unsigned int pos) const;
    // The last marked position at or before pos, or npos; a pos at or past
    // the end starts from the last byte.
    unsigned int rfindNextPos(const String& text, unsigned int pos) const;

private:
    bool m_marked[256];
};

extern const FastScanner1 nonBlankScanner;
extern const FastScanner1 blankScanner;
extern const FastScanner1 nonDigitScanner;
extern const FastScanner1 nonHexaDigitScanner;

}  // namespace z2iveroded
