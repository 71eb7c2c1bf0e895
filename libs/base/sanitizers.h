// Which sanitizer instruments this build, one answer for g++ (which says
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__) and clang (which answers
// __has_feature): Z2_ADDRESS_SANITIZER and Z2_THREAD_SANITIZER are 1 or 0.
// Code and tests ask here, never the compilers' own names, so that a build
// by either compiler gets the same answer.
// Under either, Z2_SANITIZER_ALLOCATOR is 1 and the allocator's questions
// below can be asked (g++ ships no header for them; the runtime has them).
#pragma once

#include <cstddef>

#if defined(__has_feature)
#define Z2_CLANG_HAS_FEATURE(feature) __has_feature(feature)
#else
#define Z2_CLANG_HAS_FEATURE(feature) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || Z2_CLANG_HAS_FEATURE(address_sanitizer)
#define Z2_ADDRESS_SANITIZER 1
#else
#define Z2_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__) || Z2_CLANG_HAS_FEATURE(thread_sanitizer)
#define Z2_THREAD_SANITIZER 1
#else
#define Z2_THREAD_SANITIZER 0
#endif

#if Z2_ADDRESS_SANITIZER || Z2_THREAD_SANITIZER
#define Z2_SANITIZER_ALLOCATOR 1
extern "C" {
// The bytes that the program holds allocated, all threads together.
std::size_t __sanitizer_get_current_allocated_bytes();
// Under AddressSanitizer: whether p is the start of a block allocated now
// (ThreadSanitizer says so of a freed block too).
int __sanitizer_get_ownership(const volatile void* p);
}
#else
#define Z2_SANITIZER_ALLOCATOR 0
#endif
