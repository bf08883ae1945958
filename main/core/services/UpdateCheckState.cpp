/*
 * Keeps the date of the last update check and the version the user skipped in a GLib key file. The
 * public methods convert values to and from text, and read and write do the file access. Nothing
 * is cached: each call loads the file afresh, so a change made elsewhere is seen at the next call.
 */
#include "services/UpdateCheckState.h"

#include "support/AtomicFile.h"

#include <glib.h>
#include <memory>
#include <utility>

namespace {

constexpr const char* kGroup = "Ventrix";
constexpr const char* kLastCheckKey = "VentrixLastUpdateCheckDate";
constexpr const char* kSkippedVersionKey = "VentrixSkippedVersion";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

// A missing or unreadable file reads as empty.
KeyFile loaded(const std::string& path) {
    KeyFile file(g_key_file_new(), &g_key_file_free);
    g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    return file;
}

} // namespace

UpdateCheckState::UpdateCheckState(DataFolder folder) : folder_(std::move(folder)) {}

std::optional<double> UpdateCheckState::lastCheckDate() const {
    auto text = read(kLastCheckKey);
    if (!text)
        return std::nullopt;
    // Text that is not an ISO 8601 date, or that names no time zone, gives null, and the date then
    // counts as never set.
    GDateTime* date = g_date_time_new_from_iso8601(text->c_str(), nullptr);
    if (date == nullptr)
        return std::nullopt;
    // The whole seconds and the fraction come separately from GLib, so 1.5 is put together from 1
    // and 500000 microseconds.
    const double seconds =
        static_cast<double>(g_date_time_to_unix(date)) + g_date_time_get_microsecond(date) / 1e6;
    g_date_time_unref(date);
    return seconds;
}

void UpdateCheckState::setLastCheckDate(double secondsSinceEpoch) const {
    // Counted in microseconds to keep the fraction: 1.5 becomes 1500000, which is then added to
    // the epoch.
    const auto microseconds = static_cast<gint64>(secondsSinceEpoch * 1e6);
    GDateTime* epoch = g_date_time_new_from_unix_utc(0);
    GDateTime* date = g_date_time_add(epoch, microseconds);
    g_date_time_unref(epoch);
    // A date beyond what GLib can hold leaves the stored one as it was.
    if (date == nullptr)
        return;
    gchar* text = g_date_time_format_iso8601(date);
    g_date_time_unref(date);
    write(kLastCheckKey, text);
    g_free(text);
}

std::string UpdateCheckState::skippedVersion() const {
    // No skipped version and a stored empty one look the same to the caller.
    return read(kSkippedVersionKey).value_or("");
}

void UpdateCheckState::setSkippedVersion(const std::string& label) const {
    write(kSkippedVersionKey, label);
}

std::optional<std::string> UpdateCheckState::read(const char* key) const {
    KeyFile file = loaded(folder_.stateFilePath());
    gchar* value = g_key_file_get_string(file.get(), kGroup, key, nullptr);
    if (value == nullptr)
        return std::nullopt;
    std::string result = value;
    g_free(value);
    return result;
}

void UpdateCheckState::write(const char* key, const std::string& value) const {
    // The file is loaded before the change so that the other key and any comments survive the
    // rewrite.
    KeyFile file = loaded(folder_.stateFilePath());
    g_key_file_set_string(file.get(), kGroup, key, value.c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    folder_.create();
    // A failed write is ignored: the check is then simply due again at the next start.
    writeFileAtomically(folder_.stateFilePath(), std::string(data, length), 0600);
    g_free(data);
}
