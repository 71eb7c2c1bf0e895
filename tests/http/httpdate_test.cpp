/*
 * Checks how HttpDate reads date texts, prints them, counts seconds from 1970, adds units with
 * carry and compares. The tests build dates from text with date() and at(), and compare them
 * through a plain Fields value that gtest can print. Months count from 0 throughout, so November
 * is 10. Refused texts must give the null date, and LogCapture checks the line logged for them.
 */
#include "libs/http/httpdate.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace z2iveroded {
namespace http {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Holds the values as the getters return them, with month from 0 to 11, so that one comparison
// covers the whole date and a failure shows all six.
struct Fields {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// Filled by position, so the order must match the members of Fields.
Fields fields(const HttpDate& d)
{
    return {d.getYear(), d.getMonth(), d.getDay(), d.getHour(), d.getMinute(), d.getSecond()};
}

bool operator==(const Fields& a, const Fields& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// gtest finds this through the namespace of Fields; without it, a failure would print raw bytes.
// The month appears as stored, from 0.
std::ostream& operator<<(std::ostream& out, const Fields& f)
{
    return out << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":" << f.second;
}

HttpDate date(const char* s)
{
    return HttpDate(String(s));
}

// A date built by parsing the cookie form, the one form without a weekday check.
HttpDate at(int year, const char* month, int day, const char* time)
{
    // The day is padded to two digits, as this form demands; the year is written as it comes, so
    // callers pass four digits.
    std::string s = "X, " + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-" + month + "-" +
                    std::to_string(year) + " " + time + " GMT";
    // The copy is needed because s ends with this function.
    return HttpDate(copy(s.c_str()));
}

TEST(HttpDateParse, ReadsTheFiveFormsAlike)
{
    const char* forms[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "Sunday, 06-Nov-94 08:49:37 GMT",
        "Sun, 06-Nov-1994 08:49:37 GMT",
        "Sun Nov  6 08:49:37 1994",
        "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37",  // the first form needs nothing after the seconds
        "Xyz, 06 Nov 1994 08:49:37 GMT",
        "  Sun, 06 Nov 1994 08:49:37 GMT\r\n",
    };
    // Each spelling must give the same fields and the same count of seconds, with the hours taken
    // as GMT.
    for (const char* form : forms) {
        HttpDate d = date(form);
        EXPECT_EQ((Fields{1994, 10, 6, 8, 49, 37}), fields(d)) << form;
        EXPECT_EQ(784111777, d.toEpoch()) << form;
    }
}

// 70 to 99 belong to the 1900s and 00 to 69 to the 2000s: 70 gives 1970, 69 gives 2069.
TEST(HttpDateParse, TwoDigitYearsPivotAtSeventy)
{
    HttpDate epoch = date("Thu, 01-Jan-70 00:00:00 GMT");
    EXPECT_EQ(1970, epoch.getYear());
    EXPECT_EQ(0, epoch.toEpoch());
    EXPECT_EQ(2069, date("Thu, 01-Jan-69 00:00:00 GMT").getYear());
    EXPECT_EQ(2000, date("Sat, 01-Jan-00 00:00:00 GMT").getYear());
    EXPECT_EQ(1999, date("Fri, 31-Dec-99 00:00:00 GMT").getYear());
}

// The logged text lacks the first word, which is cut off as the weekday: "06 Nov 1994 08:49:37
// GMT" is logged from "Nov" on. A single word such as "yesterday" is logged whole.
TEST(HttpDateParse, RefusedTextsGiveTheNullDateAndOneTraceLine)
{
    struct Case {
        const char* input;
        const char* className;
        const char* line;
    } cases[] = {
        {"Sunday, 06-Nov-94 08:49:37", "HttpData", "bad date format: 06-Nov-94 08:49:37"},
        {"06 Nov 1994 08:49:37 GMT", "HttpData", "bad date format: Nov 1994 08:49:37 GMT"},
        {"yesterday", "HttpDate", "bad date format: yesterday"},
        {"Sun, 06 NOV 1994 08:49:37 GMT", "HttpData", "bad date format: 06 NOV 1994 08:49:37 GMT"},
        {"Sun, 06 Nox 1994 08:49:37 GMT", "HttpDate", "bad month: 06 Nox 1994 08:49:37 GMT"},
        {"Sun, 32 Nov 1994 08:49:37 GMT", "HttpDate", "bad day: 32 Nov 1994 08:49:37 GMT"},
        {"Sun, 06 Nov 1994 25:49:37 GMT", "HttpDate", "bad hour: 06 Nov 1994 25:49:37 GMT"},
        {"Sun, 06 Nov 1994 08:61:37 GMT", "HttpDate", "bad minute: 06 Nov 1994 08:61:37 GMT"},
        {"Sun, 06 Nov 1994 08:49:61 GMT", "HttpDate", "bad second: 06 Nov 1994 08:49:61 GMT"},
        {"Sun, ", "HttpDate", "bad date format: Sun,"},
        {"Sun, x", "HttpData", "bad date format: x"},
    };
    for (const auto& c : cases) {
        z2test::LogCapture capture;
        HttpDate d = date(c.input);
        EXPECT_TRUE(d.isNull()) << c.input;
        EXPECT_EQ(std::vector<std::string>{c.line}, capture.texts(c.className, "setFromString")) << c.input;
        // Counts the lines of all classes, so a second message under another name fails too.
        EXPECT_EQ(1u, capture.lines().size()) << c.input;
    }
    // A blank text also gives the null date, but without a log line.
    z2test::LogCapture capture;
    EXPECT_TRUE(date("  ").isNull());
    EXPECT_TRUE(capture.lines().empty());
}

TEST(HttpDateParse, AcceptsTheLimitsAsTheyStand)
{
    // The upper limits are inclusive: 24, 60 and 60 pass here, while 25, 61 and 61 are refused
    // above. The day is checked against 0 to 31 whatever the month.
    EXPECT_EQ((Fields{1994, 10, 6, 24, 60, 60}), fields(date("Sun, 06 Nov 1994 24:60:60 GMT")));
    EXPECT_EQ((Fields{1994, 1, 31, 8, 49, 37}), fields(date("Sun, 31 Feb 1994 08:49:37 GMT")));
    EXPECT_EQ((Fields{1994, 10, 0, 8, 49, 37}), fields(date("Sun, 00 Nov 1994 08:49:37 GMT")));
    // Fields beyond their range carry over in seconds.
    EXPECT_EQ(date("Mon, 07 Nov 1994 00:00:00 GMT").toEpoch(), date("Sun, 06 Nov 1994 24:00:00 GMT").toEpoch());
    EXPECT_EQ(date("Mon, 31 Oct 1994 00:00:00 GMT").toEpoch(), date("Sun, 00 Nov 1994 00:00:00 GMT").toEpoch());
}

TEST(HttpDateParse, ParsingAgainAfterAFailureStartsFromNull)
{
    // Starts from a valid date, so that fields left over from it would show after the failed
    // parse.
    HttpDate d = date("Sun, 06 Nov 1994 08:49:37 GMT");
    z2test::LogCapture capture;
    d.setFromString(String("Sun, 06 Nov 1994 08:49:61 GMT"));
    EXPECT_TRUE(d.isNull());
}

// In the first mask each sign stands for one byte: "#" takes 1, "$" takes a, "@" takes Z, "&"
// takes f but not g, and "~" takes 3. The star takes the rest, even an empty one: "12" fits "##*",
// but not "##".
TEST(HttpDateMask, TestsEachClassOfByte)
{
    struct Case {
        const char* text;
        const char* mask;
        bool fits;
    } cases[] = {
        {"1aZ f 3", "#$@ & ~*", true}, {"1aZ g 3", "#$@ & ~*", false}, {"12", "##*", true},
        {"1", "##*", false},           {"12", "##", false},            {"ab", "", false},
        {"", "*", true},               {"x", "y*", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fits, HttpDate::checkMask(String(c.text), String(c.mask))) << c.text << " " << c.mask;
    }
}

// Day and hour are printed without a leading zero, minutes and seconds with one. Dates from at()
// carry no real weekday, so the printed one must be computed.
TEST(HttpDatePrint, CookieFormWithWeekday)
{
    struct Case {
        HttpDate d;
        const char* printed;
    } cases[] = {
        {date("Sun, 06 Nov 1994 08:49:37 GMT"), "Sun, 6-Nov-1994 8:49:37 GMT"},
        {at(2000, "Feb", 29, "00:00:00"), "Tue, 29-Feb-2000 0:00:00 GMT"},
        {at(2000, "Mar", 1, "00:00:00"), "Wed, 1-Mar-2000 0:00:00 GMT"},
        {at(2000, "Jan", 1, "12:05:09"), "Sat, 1-Jan-2000 12:05:09 GMT"},
        {at(1800, "Jan", 1, "00:00:00"), "Wed, 1-Jan-1800 0:00:00 GMT"},
        {at(2199, "Dec", 31, "00:00:00"), "Tue, 31-Dec-2199 0:00:00 GMT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.printed, text(c.d.toString()));
    }
}

TEST(HttpDatePrint, WeekdayAgreesWithTheSystemCalendar)
{
    static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Covers about 200 years on either side of 1970, including negative times. As 97 is not a
    // multiple of 7, the steps pass through all weekdays.
    for (int64_t day = -200 * 365; day < 200 * 365; day += 97) {
        std::time_t t = static_cast<std::time_t>(day * 86400);
        std::tm broken{};
        gmtime_r(&t, &broken);
        char buffer[64];
        // %b gives the English month names that the parser needs in the "C" locale, which a
        // program has unless it sets another.
        std::strftime(buffer, sizeof buffer, "X, %d-%b-%Y %H:%M:%S GMT", &broken);
        HttpDate d(copy(buffer));
        ASSERT_FALSE(d.isNull()) << buffer;
        EXPECT_EQ(names[broken.tm_wday], text(d.toString()).substr(0, 3)) << buffer;
        EXPECT_EQ(day * 86400, d.toEpoch()) << buffer;
    }
}

TEST(HttpDateAdd, CarriesUpwardsOneUnitAtATime)
{
    HttpDate d = at(2021, "Dec", 31, "23:59:00");
    // 23:59:00 and 90 seconds make 00:00:30 of the next day, which carries through day, month and
    // year.
    d.addSecond(90);
    EXPECT_EQ((Fields{2022, 0, 1, 0, 0, 30}), fields(d));

    HttpDate leap1900 = at(1900, "Feb", 28, "00:00:00");
    leap1900.addDay(1);
    EXPECT_EQ((Fields{1900, 1, 29, 0, 0, 0}), fields(leap1900));
    HttpDate plain = at(2001, "Feb", 28, "00:00:00");
    plain.addDay(1);
    EXPECT_EQ((Fields{2001, 2, 1, 0, 0, 0}), fields(plain));

    HttpDate months = at(2020, "Nov", 15, "10:00:00");
    // Traced: November 2020 and 14 months is January 2022, a year makes 2023, 48 hours move the
    // 15th to the 17th, and 61 minutes turn 10:00 into 11:01.
    months.addMonth(14);
    months.addYear(1);
    months.addHour(48);
    months.addMinute(61);
    EXPECT_EQ((Fields{2023, 0, 17, 11, 1, 0}), fields(months));
}

TEST(HttpDateCompare, NullDatesAndOrder)
{
    HttpDate a = at(2020, "Jan", 1, "00:00:00");
    HttpDate b = at(2020, "Jan", 1, "00:00:01");
    // The comparison is strict: a date is not older than itself.
    EXPECT_FALSE(a.isOlderThan(a));
    EXPECT_TRUE(a.isOlderThan(b));
    EXPECT_FALSE(b.isOlderThan(a));
    EXPECT_TRUE(HttpDate().isNull());
    // Real dates before 1970 are negative as well, so the sign alone does not tell a null date;
    // isNull() does.
    EXPECT_LT(HttpDate().toEpoch(), 0);
    a.clear();
    EXPECT_TRUE(a.isNull());

    HttpDate now;
    now.current();
    std::time_t before = std::time(nullptr);
    // The two clock readings may fall in different seconds, hence the tolerance of 2.
    EXPECT_LE(std::llabs(now.toEpoch() - static_cast<int64_t>(before)), 2);
}

}  // namespace
}  // namespace http
}  // namespace z2iveroded
