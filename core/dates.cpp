/*
 * Checks, reads and prints calendar dates; parse_yyyymmdd() accepts a text only after its length,
 * its digits and then is_valid_date() have passed.
 */
#include "core/dates.h"

#include "core/failure.h"

#include <cstdio>

namespace ridara {

bool is_valid_date(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes days[].
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    // Century years are leap only when divisible by 400: February has 29 days in 2000 but 28 in
    // 1900.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int limit = days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= limit;
}

Date parse_yyyymmdd(std::string_view text) {
    auto fail = [&] { throw Failure("time data '" + std::string(text) + "' does not match format 'YYYYMMDD'"); };
    if (text.size() != 8) fail();
    for (char c : text)
        if (c < '0' || c > '9') fail();
    // Relies on the digit loop above, as it checks nothing itself.
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    Date d{num(0, 4), num(4, 2), num(6, 2)};
    if (!is_valid_date(d.year, d.month, d.day)) fail();
    return d;
}

std::string dd_mm_yyyy(const Date& date) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", date.day, date.month, date.year);
    return buf;
}

}  // namespace ridara
