// A flag on an atomic counter: 1 for true, 0 for false.
#pragma once

#include "libs/base/arch/atomic_gcc.h"

namespace z2iveroded {

class AtomicBoolean : public AtomicCounter {
public:
    constexpr AtomicBoolean(bool value = false) : AtomicCounter(value ? 1 : 0) {}

    operator bool() const { return static_cast<long>(*this) != 0; }
};

}  // namespace z2iveroded
