// Parses arbitrary text as an HTTP date: never crashes, and a date that is
// not null has every field within the limits that the parser accepts.
#include "libs/http/httpdate.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    using namespace z2iveroded::http;
    if (size > 1 << 12) {
        return 0;
    }
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    HttpDate date(copy(bytes.data(), static_cast<unsigned int>(size)));
    if (date.isNull()) {
        return 0;
    }
    if (date.getDay() > 31 || date.getHour() > 24 || date.getMinute() > 60 || date.getSecond() > 60 ||
        date.getMonth() < 0 || date.getMonth() > 11 || date.getYear() < 0 || date.getYear() > 9999) {
        std::abort();
    }
    date.toString();
    const int64_t epoch = date.toEpoch();
    HttpDate later = date;
    later.addSecond(1);
    if (later.toEpoch() != epoch + 1 && date.getSecond() < 59) {
        std::abort();
    }
    return 0;
}
