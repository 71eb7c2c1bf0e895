/*
 * Turns the text of an HTTP date into six integer fields and back, and does calendar arithmetic on
 * them. Parsing drops the weekday, takes the first entry of dateForms whose mask fits and reads
 * the numbers at that entry's positions, so no number is read before its bytes have been checked.
 * Months are stored from 0 and days from 1. Added amounts carry upwards from second to year, while
 * toEpoch and the printed weekday are worked out from the fields on demand.
 */
#include "libs/http/httpdate.h"

#include "libs/base/log.h"

#include <ctime>

namespace z2iveroded {
namespace http {

namespace {

const char* const monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const weekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Where the fields of one date form stand in the text after the weekday.
// The time is "HH:MM:SS" from timePos on.
struct DateForm {
    const char* mask;
    unsigned int yearPos;
    unsigned int yearLength;
    unsigned int dayPos;
    unsigned int dayLength;
    unsigned int monthPos;
    unsigned int timePos;
};

// The first fit wins. A mask ending in a blank and '*' demands a blank after the seconds, while
// the first and the asctime mask may end at their last digit. Changing a mask shifts the positions
// listed beside it.
const DateForm dateForms[] = {
    {"## @$$ #### ##:##:##*", 7, 4, 0, 2, 3, 12},   // 06 Nov 1994 08:49:37 GMT
    {"##-@$$-## ##:##:## *", 7, 2, 0, 2, 3, 10},    // 06-Nov-94 08:49:37 GMT
    {"##-@$$-#### ##:##:## *", 7, 4, 0, 2, 3, 12},  // 06-Nov-1994 08:49:37 GMT
    {"@$$ ~# ##:##:## ####*", 16, 4, 4, 2, 0, 7},   // Nov  6 08:49:37 1994
    {"# @$$ #### ##:##:## *", 6, 4, 0, 1, 2, 11},   // 6 Nov 1994 08:49:37 GMT
};

// The decimal value of n bytes that the mask has checked; a blank counts
// as the digit 0.
int digits(const String& text, unsigned int pos, unsigned int n)
{
    int value = 0;
    for (unsigned int i = 0; i < n; ++i) {
        char c = text[pos + i];
        // The blank-padded day " 6" of asctime gives 0 * 10 + 6 = 6.
        value = value * 10 + (c == ' ' ? 0 : c - '0');
    }
    return value;
}

int monthIndex(int month)
{
    // The remainder takes the sign of the dividend, so month -1 gives -1 + 12 = 11 (December) and
    // month 12 gives 0.
    return ((month % 12) + 12) % 12;
}

// Days from 1970-01-01 to the first of the given month (1 to 12) of the
// proleptic Gregorian calendar.
int64_t daysToMonth(int64_t year, unsigned int month)
{
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: -1 gives -400 / 400 = -1, where plain division would
    // give 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Days from 1 March to the first of the month: April gives (153 + 2) / 5 = 31, January (1530 +
    // 2) / 5 = 306.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days. For January 1970 the era is 4 and dayOfEra 135080, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

bool isGregorianLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

String twoDigits(int value)
{
    String text = value < 10 ? String("0") : String();
    return text + toString(value);
}

}  // namespace

HttpDate::HttpDate(const String& text) : HttpDate()
{
    setFromString(text);
}

bool HttpDate::checkMask(const String& text, const String& mask)
{
    // The '*' may stand for nothing, so the text may be one byte shorter than the mask. An empty
    // mask is turned away first because its length minus 1 would wrap around.
    if (mask.empty() || text.length() < mask.length() - 1) {
        return false;
    }
    for (unsigned int p = 0; p < mask.length(); ++p) {
        const char m = mask[p];
        const char c = text[p];
        bool fits;
        switch (m) {
        case '#':
            fits = c >= '0' && c <= '9';
            break;
        case '@':
            fits = c >= 'A' && c <= 'Z';
            break;
        case '$':
            fits = c >= 'a' && c <= 'z';
            break;
        case '&':
            fits = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            break;
        case '~':
            fits = c == ' ' || (c >= '0' && c <= '9');
            break;
        case '*':
            return true;
        default:
            fits = c == m;
            break;
        }
        if (!fits) {
            return false;
        }
    }
    return false;
}

void HttpDate::setFromString(const String& text)
{
    // Clearing first makes the early returns below leave the null date instead of the previous
    // one.
    clear();
    String trimmed = text.trim();
    if (trimmed.empty()) {
        return;
    }
    unsigned int blank = trimmed.find(' ');
    if (blank == String::npos) {
        log(LOG_TRACE, "HttpDate", "setFromString", String("bad date format: ") + trimmed);
        return;
    }
    // The weekday, whatever it says, is skipped.
    String rest = trimmed.substr(blank + 1);
    const DateForm* form = nullptr;
    for (const DateForm& candidate : dateForms) {
        if (checkMask(rest, String(candidate.mask))) {
            form = &candidate;
            break;
        }
    }
    if (form == nullptr) {
        log(LOG_TRACE, "HttpData", "setFromString", String("bad date format: ") + rest);
        return;
    }

    m_year = digits(rest, form->yearPos, form->yearLength);
    if (form->yearLength == 2) {
        // Two-digit years run from 1970 to 2069: 69 becomes 2069 and 70 becomes 1970. Four-digit
        // years are taken as written.
        m_year += m_year < 70 ? 2000 : 1900;
    }
    const char* failure = nullptr;
    m_day = digits(rest, form->dayPos, form->dayLength);
    // The mask has let through just digits and blanks, so no value is negative and upper limits
    // suffice. Day 31, hour 24, minute 60 and second 60 still pass, and the day is not compared
    // with the length of its month.
    if (m_day >= 32) {
        failure = "bad day: ";
    } else if ((m_hour = digits(rest, form->timePos, 2)) >= 25) {
        failure = "bad hour: ";
    } else if ((m_minute = digits(rest, form->timePos + 3, 2)) >= 61) {
        failure = "bad minute: ";
    } else if ((m_second = digits(rest, form->timePos + 6, 2)) >= 61) {
        failure = "bad second: ";
    } else {
        // Assumes failure until a name matches, since the mask has checked the letters' case but
        // not that they name a month.
        failure = "bad month: ";
        for (int month = 0; month < 12; ++month) {
            if (equals(rest.array() + form->monthPos, monthNames[month], 3)) {
                m_month = month;
                failure = nullptr;
                break;
            }
        }
    }
    if (failure != nullptr) {
        // Fields read before the failing one are already stored; clearing them keeps a half-read
        // date from looking valid.
        clear();
        log(LOG_TRACE, "HttpDate", "setFromString", String(failure) + rest);
    }
}

void HttpDate::clear()
{
    m_year = m_day = m_hour = m_minute = m_second = m_month = 0;
}

void HttpDate::current()
{
    std::time_t now = std::time(nullptr);
    std::tm broken{};
    gmtime_r(&now, &broken);
    // tm_year counts from 1900, while tm_mon counts from 0 just as m_month does.
    m_year = broken.tm_year + 1900;
    m_month = broken.tm_mon;
    m_day = broken.tm_mday;
    m_hour = broken.tm_hour;
    m_minute = broken.tm_min;
    m_second = broken.tm_sec;
}

void HttpDate::addYear(int years)
{
    m_year += years;
}

void HttpDate::addMonth(int months)
{
    m_month += months;
    // Month 11 plus 3 gives 14, which becomes month 2 of the next year. The day is left alone, so
    // 31 January plus one month holds day 31 in February.
    while (m_month > 11) {
        m_month -= 12;
        addYear(1);
    }
}

void HttpDate::addDay(int days)
{
    m_day += days;
    // No month is shorter than 28 days, so up to there no length is needed. The length is looked
    // up anew on each pass because addMonth moves the month and perhaps the year: 30 January 2023
    // plus 30 days goes from 60 to 29 to 1 March.
    while (m_day > 28) {
        int length;
        switch (monthIndex(m_month)) {
        case 1:
            length = (m_year % 100) % 4 == 0 ? 29 : 28;
            break;
        case 3:
        case 5:
        case 8:
        case 10:
            length = 30;
            break;
        default:
            length = 31;
            break;
        }
        if (m_day <= length) {
            break;
        }
        m_day -= length;
        addMonth(1);
    }
}

void HttpDate::addHour(int hours)
{
    m_hour += hours;
    // Carries one day per pass, so the running time grows with the amount added.
    while (m_hour > 23) {
        m_hour -= 24;
        addDay(1);
    }
}

void HttpDate::addMinute(int minutes)
{
    m_minute += minutes;
    while (m_minute >= 60) {
        m_minute -= 60;
        addHour(1);
    }
}

void HttpDate::addSecond(int seconds)
{
    m_second += seconds;
    // One second after 23:59:59 on 31 December 1999 runs through every carry up to addYear and
    // gives 00:00:00 on 1 January 2000.
    while (m_second >= 60) {
        m_second -= 60;
        addMinute(1);
    }
}

String HttpDate::toString() const
{
    // Zeller-style weekday: the century term repeats every 400 years.
    static const int centuryTerms[4] = {6, 4, 2, 0};
    static const int monthTerms[12] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};
    const int month = monthIndex(m_month);
    const int century = m_year / 100;
    const int y = m_year % 100;
    // y / 4 already counts this year's leap day, which January and February have not reached yet;
    // adding 6 takes one day off modulo 7.
    const int leapTerm = month < 2 && isGregorianLeap(m_year) ? 6 : 0;
    // For 6 November 1994: 0 + 94 + 23 + 3 + 6 + 0 = 126, which is 0 modulo 7, a Sunday.
    const int sum = centuryTerms[((century % 4) + 4) % 4] + y + y / 4 + monthTerms[month] + m_day + leapTerm;
    const int weekday = ((sum % 7) + 7) % 7;

    String text;
    // The member toString hides the free function of that name, hence the qualified calls. The
    // null date prints as "Fri, 0-Jan-0 0:00:00 GMT".
    text.append(weekdayNames[weekday], ", ", z2iveroded::toString(m_day), '-');
    text.append(monthNames[month], '-', z2iveroded::toString(m_year), ' ');
    text.append(z2iveroded::toString(m_hour), ':', twoDigits(m_minute), ':');
    text.append(twoDigits(m_second), " GMT");
    return text;
}

int64_t HttpDate::toEpoch() const
{
    // Whole years in the month are rounded down to agree with monthIndex: month -1 is December of
    // the year before, month 14 March of the year after.
    const int64_t year = static_cast<int64_t>(m_year) + (m_month >= 0 ? m_month / 12 : (m_month - 11) / 12);
    const int64_t days = daysToMonth(year, static_cast<unsigned int>(monthIndex(m_month) + 1)) + m_day - 1;
    // Widening before the multiplication keeps large hour and minute counts from overflowing int.
    // 6 November 1994 08:49:37 gives 784111777.
    return days * 86400 + static_cast<int64_t>(m_hour) * 3600 + static_cast<int64_t>(m_minute) * 60 +
           m_second;
}

bool HttpDate::isNull() const
{
    return m_year == 0 && m_day == 0 && m_hour == 0 && m_minute == 0 && m_second == 0 && m_month == 0;
}

bool HttpDate::isOlderThan(const HttpDate& other) const
{
    // Most significant field first, so the first difference decides. Fields are compared as
    // stored, without carrying: hour 24 of one day is older than hour 0 of the next, though
    // toEpoch gives the same count.
    const int mine[6] = {m_year, m_month, m_day, m_hour, m_minute, m_second};
    const int theirs[6] = {other.m_year, other.m_month, other.m_day, other.m_hour, other.m_minute, other.m_second};
    for (int i = 0; i < 6; ++i) {
        if (mine[i] != theirs[i]) {
            return mine[i] < theirs[i];
        }
    }
    return false;
}

}  // namespace http
}  // namespace z2iveroded
