/*
 * Keeps single string values in a GLib key file under one group. Nothing is cached: each read or
 * write loads the file afresh, and a write puts the whole of it back through an atomic replace.
 */
#include "settings/StateFile.h"

#include "support/AtomicFile.h"

#include <glib.h>
#include <memory>
#include <utility>

namespace {

constexpr const char* kGroup = "Ventrix";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

// A missing or unreadable file reads as empty.
KeyFile loaded(const std::string& path) {
    KeyFile file(g_key_file_new(), &g_key_file_free);
    // A failed load is ignored and leaves the key file empty, so the first write starts from
    // nothing.
    g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    return file;
}

} // namespace

StateFile::StateFile(DataFolder folder) : folder_(std::move(folder)) {}

std::optional<std::string> StateFile::read(const char* key) const {
    KeyFile file = loaded(folder_.stateFilePath());
    gchar* value = g_key_file_get_string(file.get(), kGroup, key, nullptr);
    if (value == nullptr)
        return std::nullopt;
    std::string result = value;
    // GLib allocated the string, so it is freed once copied.
    g_free(value);
    return result;
}

void StateFile::write(const char* key, const std::string& value) const {
    KeyFile file = loaded(folder_.stateFilePath());
    g_key_file_set_string(file.get(), kGroup, key, value.c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    // Comes first because the atomic write makes its temporary in this folder.
    folder_.create();
    writeFileAtomically(folder_.stateFilePath(), std::string(data, length), 0600);
    g_free(data);
}
