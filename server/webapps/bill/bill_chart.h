// Month helpers of the call-charge statistics.
#pragma once

#include <string>
#include <vector>

namespace nv {

// Every month "yyyy-mm" from first to last.
std::vector<std::string> bill_month_keys(const std::string& first, const std::string& last);
// The first three characters of the month's name (text keys "month_1" to
// "month_12" of the lookup).
std::string bill_month_label(const std::string& key, const char* (*text)(const char*));
// Days of the month "yyyy-mm".
int bill_days_in_month(const std::string& key);

}  // namespace nv
