#include "services/VersionFeed.h"

#include "support/JsonFile.h"
#include "support/JsonMember.h"

namespace {

// An absent or null entry is simply not there; a malformed one spoils the whole feed.
bool readEntry(const JsonValue& feed, const char* key, std::optional<AppReleaseInfo>& entry) {
    const JsonValue* member = findMember(feed, key);
    if (member == nullptr || member->is_null())
        return true;
    entry = AppReleaseInfo::fromJson(*member);
    return entry.has_value();
}

} // namespace

std::optional<VersionFeed> VersionFeed::parse(const std::string& text) {
    auto json = parseJsonText(text);
    if (!json || !json->is_object())
        return std::nullopt;
    VersionFeed feed;
    if (!readEntry(*json, "brisko", feed.brisko) || !readEntry(*json, "ventrix", feed.ventrix))
        return std::nullopt;
    return feed;
}
