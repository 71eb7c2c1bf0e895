/*
 * Turns seconds since the epoch into calendar fields and text and back, through localtime_r,
 * gmtime_r and mktime. Offsets given as text are split by parseTimeOfDay, combined with the
 * broken-down time field by field, and printed by formatTimeOfDay; this arithmetic leaves m_time
 * unchanged. The text operator- starts from UTC fields, while operator+ and timeDelay start from
 * local ones.
 */
#include "libs/base/datetime.h"

#include "libs/base/log.h"
#include "libs/base/stringaddition.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace z2iveroded {
namespace {

// Holds the numbers as the text gives them, not limited to 23 hours or 59 minutes.
struct TimeOfDay {
    long hour;
    long minute;
    long second;
};

// "h:m:s" with missing fields 0, each field converted by convert.
template <class T>
TimeOfDay parseTimeOfDay(const String& text, T (*convert)(const String&, int))
{
    CharSplitter fields(text, ':');
    TimeOfDay t;
    // Each next() moves the splitter on by one field, so these three statements must stay in the
    // order hour, minute, second.
    t.hour = convert(fields.next(), 10);
    t.minute = convert(fields.next(), 10);
    t.second = convert(fields.next(), 10);
    return t;
}

String formatTimeOfDay(long hour, long minute, long second)
{
    String result;
    const unsigned int room = 64;
    // The size passed counts the terminating NUL on top of the 64 characters. Three 64-bit numbers
    // of at most 20 characters and two colons make 62, so the text is not cut and n is its true
    // length.
    int n = std::snprintf(result.reserve(room), room + 1, "%02ld:%02ld:%02ld", hour, minute, second);
    result.resize(static_cast<unsigned int>(n));
    return result;
}

struct tm localBreakdown(long time)
{
    const time_t t = time;
    struct tm fields {};
    localtime_r(&t, &fields);
    return fields;
}

struct tm utcBreakdown(long time)
{
    const time_t t = time;
    struct tm fields {};
    gmtime_r(&t, &fields);
    return fields;
}

// Local calendar fields to a time. The daylight-saving flag is left to
// mktime: a fixed 0 puts summer dates an hour off (a day off near midnight).
long fromLocalFields(struct tm fields)
{
    fields.tm_isdst = -1;
    // mktime also normalises fields that are out of range, which callers get without a check of
    // their own: 31/2/2026 becomes 3 March 2026.
    return static_cast<long>(std::mktime(&fields));
}

// The time of day of fields minus offset, each field borrowing at most once.
String subtract(const struct tm& fields, TimeOfDay offset)
{
    // For 10:05:10 minus 0:10:20, the seconds borrow (10 + 60 - 20 = 50) and raise the offset's
    // minutes to 11; the minutes borrow too (5 + 60 - 11 = 54) and raise its hours to 1, giving
    // 09:54:50. The offset's minutes and seconds must be below 60 for one borrow to be enough. The
    // hour is not wrapped and can go below zero.
    long second = fields.tm_sec;
    long minute = fields.tm_min;
    if (second < offset.second) {
        second = second + 60 - offset.second;
        offset.minute += 1;
    } else {
        second -= offset.second;
    }
    if (minute < offset.minute) {
        minute = minute + 60 - offset.minute;
        offset.hour += 1;
    } else {
        minute -= offset.minute;
    }
    return formatTimeOfDay(fields.tm_hour - offset.hour, minute, second);
}

}  // namespace

DateTime::DateTime() : m_time(static_cast<long>(std::time(nullptr))) {}

DateTime::DateTime(const String& timeOfDay)
{
    TimeOfDay t = parseTimeOfDay<unsigned int>(timeOfDay, &toUint32);
    // Today's fields supply the date; the three time fields are then replaced before the
    // conversion back.
    struct tm fields = localBreakdown(static_cast<long>(std::time(nullptr)));
    fields.tm_hour = static_cast<int>(t.hour);
    fields.tm_min = static_cast<int>(t.minute);
    fields.tm_sec = static_cast<int>(t.second);
    m_time = fromLocalFields(fields);
}

void DateTime::current()
{
    m_time = static_cast<long>(std::time(nullptr));
}

unsigned int DateTime::getTimeSecond()
{
    return static_cast<unsigned int>(std::time(nullptr));
}

unsigned long DateTime::getTimeMilli()
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // Microseconds are cut down, not rounded: 5 s and 678901 us give 5678.
    return static_cast<unsigned long>(now.tv_sec) * 1000UL + static_cast<unsigned long>(now.tv_usec) / 1000UL;
}

unsigned long DateTime::getTimeMicro()
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<unsigned long>(now.tv_sec) * 1000000UL + static_cast<unsigned long>(now.tv_usec);
}

String DateTime::toString() const
{
    const struct tm fields = localBreakdown(m_time);
    String result;
    const unsigned int room = 64;
    int n = std::snprintf(result.reserve(room), room + 1, "%d%02d%02d_%02dh%02dm%02d", fields.tm_year + 1900,
                          fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    result.resize(static_cast<unsigned int>(n));
    return result;
}

DateTime DateTime::fromDate(const String& text)
{
    CharSplitter fields(text, '/');
    if (fields.length() != 3) {
        log(LOG_TRACE, "DateTime", "fromDate", String(String("invalid datetime ") + text));
        return DateTime();
    }
    struct tm date {};
    // struct tm counts months from 0 and years from 1900, so 5/1/2026 is stored as day 5, month 0,
    // year 126.
    date.tm_mday = toUint16(fields.next(), 10);
    date.tm_mon = toUint16(fields.next(), 10) - 1;
    date.tm_year = toUint16(fields.next(), 10) - 1900;
    return DateTime(fromLocalFields(date));
}

String DateTime::operator+(const String& offset) const
{
    const TimeOfDay t = parseTimeOfDay<unsigned int>(offset, &toUint32);
    const struct tm fields = localBreakdown(m_time);
    // For 10:59:50 plus 0:0:15, the seconds reach 65 and become 5 with a carry, the minutes reach
    // 60 and become 0 with a carry, and the result is 11:00:05. As in subtract, one carry per
    // field is enough while the offset's minutes and seconds are below 60.
    long second = fields.tm_sec + t.second;
    long minute = fields.tm_min;
    long hour = fields.tm_hour;
    if (second > 59) {
        second -= 60;
        minute += 1;
    }
    minute += t.minute;
    if (minute > 59) {
        minute -= 60;
        hour += 1;
    }
    return formatTimeOfDay(hour + t.hour, minute, second);
}

String DateTime::operator-(const String& offset) const
{
    return subtract(utcBreakdown(m_time), parseTimeOfDay<unsigned int>(offset, &toUint32));
}

String DateTime::timeDelay(const String& offset) const
{
    return subtract(localBreakdown(m_time), parseTimeOfDay<int>(offset, &toInt32));
}

int DateTime::getHour() const
{
    return localBreakdown(m_time).tm_hour;
}

int DateTime::getMinute() const
{
    return localBreakdown(m_time).tm_min;
}

int DateTime::getDay() const
{
    return localBreakdown(m_time).tm_mday;
}

int DateTime::getMonth() const
{
    return localBreakdown(m_time).tm_mon + 1;
}

int DateTime::getYear() const
{
    return localBreakdown(m_time).tm_year + 1900;
}

DateTime& DateTime::operator=(long time)
{
    m_time = time;
    return *this;
}

DateTime& DateTime::operator+=(const DateTime& other)
{
    // The other value counts here as a number of seconds, not as a date.
    m_time += other.m_time;
    return *this;
}

DateTime& DateTime::operator-=(const DateTime& other)
{
    m_time -= other.m_time;
    return *this;
}

int DateTime::getDifference(DateTime a, DateTime b)
{
    const long larger = a.m_time > b.m_time ? a.m_time : b.m_time;
    const long smaller = a.m_time > b.m_time ? b.m_time : a.m_time;
    // Unsigned subtraction stays right when the larger time has passed 32 bits: 4294967301 and
    // 4294967290 are reduced to 5 and 4294967290, and the difference wraps to 11. The result fits
    // an int up to 2147483647 seconds.
    return static_cast<int>(static_cast<unsigned int>(larger) - static_cast<unsigned int>(smaller));
}

// The write methods fill this object from a reader, and the read methods copy it out to a writer.
void DateTime::write(IReader& reader)
{
    unsigned int time = 0;
    reader.read(time);
    m_time = time;
}

void DateTime::write(IKeyReader& reader)
{
    unsigned int time = 0;
    reader["time"].read(time);
    m_time = time;
}

void DateTime::read(IWriter& writer) const
{
    writer.write(static_cast<unsigned int>(m_time));
}

void DateTime::read(IKeyWriter& writer) const
{
    writer["time"].write(static_cast<unsigned int>(m_time));
}

}  // namespace z2iveroded
