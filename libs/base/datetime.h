// The toolkit's time value: seconds since the epoch, with calendar and text
// forms, comparisons and serialisation as an unsigned 32-bit number (under
// the key "time" in keyed form). Its static members are the wall-clock
// clocks in seconds, milliseconds and microseconds; there is no monotonic
// clock. A DateTime has no lock; the clocks and the calendar conversions
// (reentrant forms) may run on any thread.
#pragma once

#include "libs/base/serialize.h"
#include "libs/base/string.h"

namespace z2iveroded {

class DateTime : public ISerialize {
public:
    // The current time.
    DateTime();
    DateTime(long time) : m_time(time) {}
    // Today's local date at the time of day "h:m:s" (missing fields 0), as
    // local time; out-of-range fields are normalised (25:00:00 is 01:00:00
    // of the next day).
    explicit DateTime(const String& timeOfDay);
    DateTime(const DateTime&) = default;
    ~DateTime() override = default;

    void current();

    // Low 32 bits of the current time in seconds.
    static unsigned int getTimeSecond();
    static unsigned long getTimeMilli();
    static unsigned long getTimeMicro();

    // The local time as 20260105_09h03m07.
    String toString() const;
    // "day/month/year" at local midnight; any other number of fields gives
    // the current time after the TRACE line "invalid datetime " and the text.
    static DateTime fromDate(const String& text);

    // Time-of-day arithmetic on "h:m:s" offsets; results are "hh:mm:ss".
    // The local time of day plus the offset; the hour is not reduced modulo
    // 24 (23:00:00 plus 2:0:0 gives 25:00:00).
    String operator+(const String& offset) const;
    // The UTC time of day minus the offset.
    String operator-(const String& offset) const;
    // The local time of day minus the offset.
    String timeDelay(const String& offset) const;

    // Fields of the local time.
    int getHour() const;
    int getMinute() const;
    int getDay() const;
    int getMonth() const;
    int getYear() const;

    operator long() const { return m_time; }
    DateTime& operator=(long time);
    DateTime& operator=(const DateTime& other) = default;
    DateTime& operator+=(const DateTime& other);
    DateTime& operator-=(const DateTime& other);
    bool operator<(const DateTime& other) const { return m_time < other.m_time; }
    bool operator<=(const DateTime& other) const { return m_time <= other.m_time; }
    bool operator>(const DateTime& other) const { return m_time > other.m_time; }
    bool operator>=(const DateTime& other) const { return m_time >= other.m_time; }
    bool operator==(const DateTime& other) const { return m_time == other.m_time; }
    bool operator!=(const DateTime& other) const { return m_time != other.m_time; }
    bool operator!=(long time) const { return m_time != time; }

    // |a - b| in seconds, computed on the low 32 bits of the two times.
    static int getDifference(DateTime a, DateTime b);

    // Loading zero-extends the 32-bit number: times after 2106 and before
    // 1970 do not survive a round trip.
    void write(IReader& reader) override;
    void write(IKeyReader& reader) override;
    void read(IWriter& writer) const override;
    void read(IKeyWriter& writer) const override;

private:
    long m_time;
};

}  // namespace z2iveroded
