#include "libs/base/arch/cancellation.h"

#include "libs/base/sanitizers.h"

#include <pthread.h>

#if Z2_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace z2iveroded {
namespace arch {
namespace detail {

UnwindMarks::~UnwindMarks()
{
#if Z2_ADDRESS_SANITIZER
    if (m_returned) {
        return;
    }
    // The unwinding leaves every frame of this stack on its way to the
    // thread's end: the live ones only lose their guard marks early.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;
    }
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        __asan_unpoison_memory_region(base, size);
    }
    pthread_attr_destroy(&attr);
#endif
}

}  // namespace detail
}  // namespace arch
}  // namespace z2iveroded
