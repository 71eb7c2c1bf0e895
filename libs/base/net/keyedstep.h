// The step of a keyed load that reads one optional key on its own: a
// failing key is traced and the load goes on with the next one. Shared by
// the storable settings of this folder.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/log.h"
#include "libs/base/serialize.h"

namespace z2iveroded {
namespace detail {

// Runs the step; a toolkit Exception is logged at TRACE under "Exception",
// "catch" with its trace for the given catch site (the caller's file and
// line), then dropped.
template <class Step>
void runKeyedStep(const char* file, int line, Step step)
{
    try {
        step();
    } catch (const Exception& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(file, line));
    }
}

// When the key exists, reads its value as a String and hands it to apply.
template <class Apply>
void readOptionalKey(IKeyReader& reader, const char* key, Apply apply, const char* file, int line)
{
    runKeyedStep(file, line, [&] {
        if (reader.exists(key)) {
            String value;
            reader[key].read(value);
            apply(value);
        }
    });
}

}  // namespace detail
}  // namespace z2iveroded
