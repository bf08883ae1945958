/*
 * Stores the update checker's two remembered values as text, each under its own key of one state
 * file. The check time is written as ISO 8601 text and read back as seconds since the epoch, so
 * getter and setter must agree on that form.
 */
#include "services/UpdateCheckState.h"

#include <glib.h>
#include <utility>

namespace {

constexpr const char* kLastCheckKey = "VentrixLastUpdateCheckDate";
constexpr const char* kSkippedVersionKey = "VentrixSkippedVersion";

} // namespace

UpdateCheckState::UpdateCheckState(DataFolder folder) : file_(std::move(folder)) {}

std::optional<double> UpdateCheckState::lastCheckDate() const {
    auto text = file_.read(kLastCheckKey);
    if (!text)
        return std::nullopt;
    // With no default time zone passed, text that names no zone fails to parse and counts as no
    // recorded check.
    GDateTime* date = g_date_time_new_from_iso8601(text->c_str(), nullptr);
    if (date == nullptr)
        return std::nullopt;
    const double seconds =
        static_cast<double>(g_date_time_to_unix(date)) + g_date_time_get_microsecond(date) / 1e6;
    g_date_time_unref(date);
    return seconds;
}

void UpdateCheckState::setLastCheckDate(double secondsSinceEpoch) const {
    // GLib adds whole microseconds: 1.5 seconds becomes 1500000, and any finer fraction is cut
    // off.
    const auto microseconds = static_cast<gint64>(secondsSinceEpoch * 1e6);
    GDateTime* epoch = g_date_time_new_from_unix_utc(0);
    GDateTime* date = g_date_time_add(epoch, microseconds);
    g_date_time_unref(epoch);
    // Null when the sum falls outside the years 1 to 9999; the stored date then stays as it was.
    if (date == nullptr)
        return;
    gchar* text = g_date_time_format_iso8601(date);
    g_date_time_unref(date);
    file_.write(kLastCheckKey, text);
    g_free(text);
}

std::string UpdateCheckState::skippedVersion() const {
    return file_.read(kSkippedVersionKey).value_or("");
}

void UpdateCheckState::setSkippedVersion(const std::string& label) const {
    file_.write(kSkippedVersionKey, label);
}
