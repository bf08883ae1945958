#pragma once

#include <cstdint>
#include <string>

// The release a program carries: its dotted version and its build number.
struct AppVersion {
    std::string shortVersion;
    std::int64_t build = 0;

    // The version and build this program was built as.
    static AppVersion current();

    // "1.1.0 (110)": how a release is named when its version alone does not tell it apart.
    std::string label() const { return shortVersion + " (" + std::to_string(build) + ")"; }
};
