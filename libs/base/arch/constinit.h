// Z2_CONSTINIT makes the compiler prove that a process-wide object is
// constant-initialised, so that code running before this unit's constructors
// (statics of other units) can already use it. C++17 has no keyword for it:
// g++ spells the check __constinit, clang an attribute.
#pragma once

#if defined(__clang__)
#define Z2_CONSTINIT [[clang::require_constant_initialization]]
#else
#define Z2_CONSTINIT __constinit
#endif
