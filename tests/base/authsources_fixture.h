// Fixed sources for the proxy authentication builders: while a
// FixedAuthSources lives, random bytes, clocks and rand() give the values
// the test chose, so messages can be compared byte for byte.
#pragma once

#include "libs/base/net/authsources.h"

namespace z2test {

class FixedAuthSources {
public:
    // Every random byte and every rand() low byte is fill; the clocks read
    // the given values.
    FixedAuthSources(unsigned char fill, unsigned long milliseconds, unsigned long long fileTime)
        : m_saved(z2iveroded::detail::authSources())
    {
        s_fill = fill;
        s_milliseconds = milliseconds;
        s_fileTime = fileTime;
        z2iveroded::detail::authSources() = {randomBytes, [] { return s_milliseconds; },
                                             [] { return s_fileTime; }, [] { return 0x1200 | int(s_fill); }};
    }
    ~FixedAuthSources() { z2iveroded::detail::authSources() = m_saved; }
    FixedAuthSources(const FixedAuthSources&) = delete;
    FixedAuthSources& operator=(const FixedAuthSources&) = delete;

private:
    static bool randomBytes(unsigned char* out, unsigned int n)
    {
        for (unsigned int i = 0; i < n; ++i) {
            out[i] = s_fill;
        }
        return true;
    }

    static inline unsigned char s_fill = 0;
    static inline unsigned long s_milliseconds = 0;
    static inline unsigned long long s_fileTime = 0;
    z2iveroded::detail::AuthSources m_saved;
};

}  // namespace z2test
