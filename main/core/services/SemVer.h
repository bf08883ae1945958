#pragma once

#include <string>

// -1, 0 or 1 as dotted version a is older than, the same as or newer than b. Parts that are
// not numbers count as 0 and missing parts as 0, so "1.2" equals "1.2.0" and "1.1.0-beta" "1.1.0".
int compareSemVer(const std::string& a, const std::string& b);
