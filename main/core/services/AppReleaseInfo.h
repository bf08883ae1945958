#pragma once

#include "support/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>

// One product's latest release as the version feed describes it.
struct AppReleaseInfo {
    std::string version;
    std::int64_t build = 0;
    std::string downloadUrl;
    std::string releaseNotesUrl;
    std::string summary;

    // Nothing unless all five members are present with their JSON kinds.
    static std::optional<AppReleaseInfo> fromJson(const JsonValue& json);

    // "1.2.0 (120)": the name a skipped release is remembered by.
    std::string label() const { return version + " (" + std::to_string(build) + ")"; }
};
