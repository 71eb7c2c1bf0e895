// What the fuzz targets share: a check that ends the run on the spot, and
// the log silenced for targets whose refused inputs are logged by the
// thousand.
#pragma once

#include "libs/base/console.h"

#include <cstdlib>

namespace z2fuzz {

inline void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// From the first call on, every log line of the process is dropped.
inline void silenceLog()
{
    class Quiet : public z2iveroded::ILogSink {
    public:
        void log(z2iveroded::LogCategory, const z2iveroded::String&, const z2iveroded::String&,
                 const z2iveroded::String&) override
        {
        }
        void log(z2iveroded::LogCategory, const z2iveroded::String&, const z2iveroded::String&,
                 const z2iveroded::String&, const z2iveroded::String&) override
        {
        }
        const char* getClassName() const override { return "Quiet"; }
    };
    static Quiet* const quiet = [] {
        Quiet* sink = new Quiet;
        z2iveroded::console->setReceiver(sink);
        return sink;
    }();
    static_cast<void>(quiet);
}

}  // namespace z2fuzz
