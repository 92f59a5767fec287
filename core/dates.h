#pragma once
// Calendar dates as the engine reads and prints them.
#include <string>
#include <string_view>

namespace ridara {

struct Date {
    int year = 0, month = 0, day = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

bool is_valid_date(int year, int month, int day);
// Reads exactly eight characters YYYYMMDD; other text raises a Failure quoting it and the expected form.
Date parse_yyyymmdd(std::string_view text);
// DD-MM-YYYY with leading zeros, as printouts show dates.
std::string dd_mm_yyyy(const Date& date);

}  // namespace ridara
