/*
 * Wraps two POSIX calls, one about the calling thread and one about the machine.
 */
#include "libs/base/arch/threadplatform.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace z2iveroded {
namespace arch {

void setCurrentThreadName(const char* name)
{
    char shortName[16];
    // strncpy writes no terminator when the name has 15 bytes or more, so the last byte is set
    // separately.
    strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

int processorCount()
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 0) {
        perror("sysconf");
        return -1;
    }
    return static_cast<int>(count);
}

}  // namespace arch
}  // namespace z2iveroded
