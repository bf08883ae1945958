/*
 * Turns one JSON object from the version feed into a release record, or into nothing if a lookup
 * fails.
 */
#include "services/AppReleaseInfo.h"

#include "support/JsonMember.h"

std::optional<AppReleaseInfo> AppReleaseInfo::fromJson(const JsonValue& json) {
    if (!json.is_object())
        return std::nullopt;
    auto version = stringMember(json, "version");
    auto build = integerMember(json, "build");
    auto downloadUrl = stringMember(json, "download_url");
    auto releaseNotesUrl = stringMember(json, "release_notes_url");
    auto summary = stringMember(json, "summary");
    if (!version || !build || !downloadUrl || !releaseNotesUrl || !summary)
        return std::nullopt;
    // Filled by position: the four strings would swap unnoticed if this order left the struct's.
    return AppReleaseInfo{*version, *build, *downloadUrl, *releaseNotesUrl, *summary};
}
