#pragma once

#include "services/AppReleaseInfo.h"

#include <optional>
#include <string>

// The maker's version feed: one entry per product, each optional.
struct VersionFeed {
    std::optional<AppReleaseInfo> brisko;
    std::optional<AppReleaseInfo> ventrix;

    // Nothing when the text is not a JSON object or an entry that is there is incomplete;
    // other members are ignored.
    static std::optional<VersionFeed> parse(const std::string& text);
};
