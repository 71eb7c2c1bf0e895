// A broken-down date and time in GMT as HTTP and cookies write it. Reads the
// RFC 1123 form, the RFC 850 form (two-digit year), the cookie form, the
// asctime form and the RFC 1123 form with a one-digit day; prints the cookie
// form; converts to seconds since the epoch. A text that is not a date gives
// the null date (all fields 0) and a TRACE line, never an exception.
#pragma once

#include "libs/base/string.h"

#include <cstdint>

namespace z2iveroded {
namespace http {

class HttpDate {
public:
    HttpDate() : m_year(0), m_day(0), m_hour(0), m_minute(0), m_second(0), m_month(0) {}
    explicit HttpDate(const String& text);

    // Parses a date text; after a failure the date is null. The weekday in
    // front is never examined and the zone after the time is not read.
    void setFromString(const String& text);
    // Whether the text fits the mask: '#' a digit, '@' a capital letter,
    // '$' a small letter, '&' a hexadecimal digit, '~' a blank or a digit,
    // '*' anything from there on; any other byte stands for itself. A mask
    // without '*' never fits.
    static bool checkMask(const String& text, const String& mask);

    void clear();
    // The current time (reentrant gmtime).
    void current();

    // Add an amount of 0 or more and carry upwards; negative amounts are
    // outside the contract. Months of February have 29 days when the year
    // modulo 100 is divisible by 4.
    void addYear(int years);
    void addMonth(int months);
    void addDay(int days);
    void addHour(int hours);
    void addMinute(int minutes);
    void addSecond(int seconds);

    // "Www, D-Mon-YYYY H:MM:SS GMT".
    String toString() const;
    // Seconds since 1970-01-01 00:00:00 GMT; fields beyond their range carry
    // over, and the null date gives a negative count.
    int64_t toEpoch() const;
    bool isNull() const;
    // Strictly earlier than the other date.
    bool isOlderThan(const HttpDate& other) const;

    int getYear() const { return m_year; }
    int getMonth() const { return m_month; }
    int getDay() const { return m_day; }
    int getHour() const { return m_hour; }
    int getMinute() const { return m_minute; }
    int getSecond() const { return m_second; }

private:
    int m_year;
    int m_day;
    int m_hour;
    int m_minute;
    int m_second;
    int m_month;
};

}  // namespace http
}  // namespace z2iveroded
