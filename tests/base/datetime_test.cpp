/*
 * Checks a point in time held as a count of seconds: its text forms, arithmetic with times of day,
 * comparison, the clock readings and both stored forms. Tests that depend on local time first set
 * a zone through ScopedTimeZone and mostly take their expected values from mktime by way of
 * localTime. The stored forms go through a real file for the positional bytes and through a
 * KeyedNode for the keyed number.
 */
#include "libs/base/datetime.h"
#include "libs/base/file.h"

#include "tests/support/keyeddocument.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace z2iveroded {
namespace {

// Central European time with its summer time, written out so that no time
// zone database is needed.
const char* const centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// The time of a local calendar date and time of day.
long localTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm fields {};
    // struct tm counts years from 1900 and months from 0, so January 2026 is 126 and 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative flag lets mktime work out whether summer time applies. With 0, 10:30 in July
    // would be taken as winter time and come out as 11:30 on the local clock.
    fields.tm_isdst = -1;
    return static_cast<long>(std::mktime(&fields));
}

TEST(DateTimeText, FormatsTheLocalTimeStamp)
{
    z2test::ScopedTimeZone zone(centralEurope);
    EXPECT_EQ("20260105_09h03m07", text(DateTime(localTime(2026, 1, 5, 9, 3, 7)).toString()));
    EXPECT_EQ("20261231_23h59m59", text(DateTime(localTime(2026, 12, 31, 23, 59, 59)).toString()));
    EXPECT_EQ("20260705_00h00m00", text(DateTime(localTime(2026, 7, 5, 0, 0, 0)).toString()));
}

TEST(DateTimeText, FromDateGivesLocalMidnightInWinterAndSummer)
{
    z2test::ScopedTimeZone zone(centralEurope);
    // The text is day/month/year, so this is 5 January and not 1 May.
    EXPECT_EQ(localTime(2026, 1, 5, 0, 0, 0), static_cast<long>(DateTime::fromDate("05/01/2026")));
    // Summer time: a fixed daylight-saving flag of 0 would give 01:00.
    const DateTime summer = DateTime::fromDate("05/07/2026");
    EXPECT_EQ(localTime(2026, 7, 5, 0, 0, 0), static_cast<long>(summer));
    EXPECT_EQ(0, summer.getHour());
    EXPECT_EQ(5, summer.getDay());
    EXPECT_EQ(7, summer.getMonth());
    EXPECT_EQ(2026, summer.getYear());
}

TEST(DateTimeText, FromDateNormalisesOutOfRangeFields)
{
    z2test::ScopedTimeZone zone(centralEurope);
    // Month 13 of 2026 rolls over to January 2027. Day 0 of March below is the day before 1 March,
    // which is 28 February in 2026.
    EXPECT_EQ(localTime(2027, 1, 5, 0, 0, 0), static_cast<long>(DateTime::fromDate("05/13/2026")));
    EXPECT_EQ(localTime(2026, 2, 28, 0, 0, 0), static_cast<long>(DateTime::fromDate("0/3/2026")));
}

TEST(DateTimeText, FromDateWithoutThreeFieldsLogsAndGivesNow)
{
    z2test::LogCapture capture;
    // The fallback is the current time, which cannot be known exactly, so clock readings before
    // and after the call bracket it.
    const long before = static_cast<long>(std::time(nullptr));
    const DateTime result = DateTime::fromDate("2026-01-05");
    const long after = static_cast<long>(std::time(nullptr));
    EXPECT_GE(static_cast<long>(result), before);
    EXPECT_LE(static_cast<long>(result), after);
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_EQ(LOG_TRACE, capture.lines()[0].category);
    EXPECT_EQ(std::vector<std::string>{"invalid datetime 2026-01-05"}, capture.texts("DateTime", "fromDate"));
}

TEST(DateTimeText, TimeOfDayIsTodayAtThatLocalTime)
{
    // Far from UTC, so that the local date and the UTC date differ for
    // half of the day: the result takes the local one.
    for (const char* zone : {"UTC-14", "UTC+11", centralEurope}) {
        // The sign in these zone texts is the reverse of the usual one: "UTC-14" is 14 hours ahead
        // of UTC and "UTC+11" is 11 hours behind.
        z2test::ScopedTimeZone fixed(zone);
        const DateTime now;
        const DateTime at("10:30:50");
        EXPECT_EQ(10, at.getHour()) << zone;
        EXPECT_EQ(30, at.getMinute()) << zone;
        EXPECT_EQ(now.getDay(), at.getDay()) << zone;
        EXPECT_EQ(now.getMonth(), at.getMonth()) << zone;
    }
}

TEST(DateTimeText, TimeOfDayNormalisesAndFillsMissingFields)
{
    z2test::ScopedTimeZone zone(centralEurope);
    const DateTime now;
    const DateTime late("25:00:00");
    EXPECT_EQ(1, late.getHour());
    // Hour 25 becomes 01:00 of the next day, so it lies 86400 seconds after "1", which stands for
    // 01:00:00 today.
    EXPECT_EQ(static_cast<long>(DateTime("1")) + 86400, static_cast<long>(late));
    const DateTime hourOnly("7");
    EXPECT_EQ(7, hourOnly.getHour());
    EXPECT_EQ(0, hourOnly.getMinute());
    EXPECT_EQ(now.getDay(), hourOnly.getDay());
}

TEST(DateTimeArithmetic, AddsAndSubtractsTimesOfDay)
{
    z2test::ScopedTimeZone zone(centralEurope);
    const DateTime at(localTime(2026, 7, 5, 10, 30, 50));
    // Carries pass through both places: 50 + 20 = 70 seconds leave 10, 30 + 45 + 1 = 76 minutes
    // leave 16, and 10 + 1 + 1 gives hour 12.
    EXPECT_EQ("12:16:10", text(at + String("1:45:20")));
    EXPECT_EQ("09:58:55", text(at.timeDelay("0:31:55")));
    EXPECT_EQ("10:30:50", text(at + String()));
    // The hours do not wrap at 24: 23 + 2 is written as 25.
    EXPECT_EQ("25:00:00", text(DateTime(localTime(2026, 7, 5, 23, 0, 0)) + String("2:0:0")));
}

TEST(DateTimeArithmetic, SubtractionWorksOnUtc)
{
    z2test::ScopedTimeZone zone("UTC-3");
    // 10:30:50 UTC is 13:30:50 local.
    const DateTime at(localTime(2026, 7, 5, 13, 30, 50));
    // The operator takes the UTC time of day, 10:30:50, while timeDelay takes the local one,
    // 13:30:50, so the same argument gives results three hours apart.
    EXPECT_EQ("09:58:55", text(at - "0:31:55"));
    EXPECT_EQ("12:58:55", text(at.timeDelay("0:31:55")));
}

TEST(DateTimeCompare, DifferenceIsAbsoluteOnLow32Bits)
{
    EXPECT_EQ(90, DateTime::getDifference(DateTime(1000L), DateTime(1090L)));
    EXPECT_EQ(90, DateTime::getDifference(DateTime(1090L), DateTime(1000L)));
    // The two times lie on either side of 2^32. Their low halves are 10 and 4294967216, and the
    // 32-bit difference wraps to 90; comparing the halves as plain numbers would give 4294967206.
    EXPECT_EQ(90, DateTime::getDifference(DateTime(0x100000000L + 10), DateTime(0xFFFFFFFFL - 79)));
    DateTime a(100L);
    a += DateTime(20L);
    a -= DateTime(5L);
    EXPECT_TRUE(a == DateTime(115L));
    EXPECT_TRUE(DateTime(1L) < DateTime(2L));
    EXPECT_TRUE(DateTime(2L) >= DateTime(2L));
    EXPECT_TRUE(a != 116L);
}

TEST(DateTimeClocks, MillisecondsAndMicrosecondsAgreeWithSeconds)
{
    // The readings go from coarse to fine. A coarser value is cut off and taken earlier, so scaled
    // up it cannot exceed the next one, and the five-second limits leave room for a slow machine.
    const unsigned long second = DateTime::getTimeSecond();
    const unsigned long milli = DateTime::getTimeMilli();
    const unsigned long micro = DateTime::getTimeMicro();
    EXPECT_LE(second * 1000, milli);
    EXPECT_LT(milli - second * 1000, 5000u);
    EXPECT_LE(milli * 1000, micro);
    EXPECT_LT(micro - milli * 1000, 5000000u);
}

TEST(DateTimeStorage, PositionalFormIsFourBytesAndRoundTrips)
{
    z2test::TempHome home;
    const String path = home.at("time");
    // The last two times are above 2^31 and come back positive only if the four stored bytes are
    // read as unsigned.
    const long times[] = {0L, 1767225600L, 0x80000005L, 0xFFFFFFFFL};
    {
        // The inner scope ends this File before its bytes are counted and read again.
        File file;
        ASSERT_TRUE(file.open(path, File::WRITE));
        for (long t : times) {
            file.write(DateTime(t));
        }
    }
    EXPECT_EQ(4u * 4u, home.readFile("time").size());
    File file;
    ASSERT_TRUE(file.open(path, File::READ));
    for (long t : times) {
        // Starts at 1, which is not among the stored times, so a read that changes nothing is
        // noticed.
        DateTime loaded(1L);
        file.read(loaded);
        EXPECT_EQ(t, static_cast<long>(loaded));
    }
}

TEST(DateTimeStorage, KeyedFormIsTheNumberUnderTime)
{
    z2test::KeyedNode document;
    z2test::KeyedWriter writer(document);
    writer.write(DateTime(1767225600L));
    // Stored as decimal text, not as the four bytes of the positional form.
    EXPECT_EQ("1767225600", document.childText("time"));
    z2test::KeyedReader reader(document);
    DateTime loaded(1L);
    reader.read(loaded);
    EXPECT_EQ(1767225600L, static_cast<long>(loaded));
}

}  // namespace
}  // namespace z2iveroded
