/*
 * Loads the settings at start and writes them back through SavedFile. Loading ends without a write
 * only when the text decodes with no key falling back; every other path ends in a save.
 */
#include "settings/SettingsStore.h"

#include "support/AtomicFile.h"
#include "support/FileAside.h"
#include "support/JsonFile.h"

#include <utility>

SettingsStore::SettingsStore(std::string filePath) : file_(std::move(filePath), "settings") {}

void SettingsStore::load() {
    settings_ = VentrixSettings{};
    removeInterruptedSaves(file_.path());
    auto text = readWholeFile(file_.path());
    if (text) {
        bool keysFellBack = false;
        auto decoded = decode(*text, &keysFellBack);
        // Taken even when some keys fell back, so the rewrite below keeps the values that were
        // read.
        if (decoded)
            settings_ = *decoded;
        if (decoded && !keysFellBack)
            return;
        // The file as the user left it, before the rewrite drops what could not be read.
        writeFileAtomically(file_.path() + ".bak", *text, 0600);
    }
    // Also reached when no text was read, which puts the defaults in a new file.
    saveSettings();
}

bool SettingsStore::saveSettings() {
    return file_.save(encode(settings_));
}

std::optional<VentrixSettings> SettingsStore::decode(const std::string& text, bool* keysFellBack) {
    auto json = parseJsonText(text);
    if (!json)
        return std::nullopt;
    return VentrixSettings::fromJson(*json, keysFellBack);
}

std::optional<std::string> SettingsStore::encode(const VentrixSettings& settings) {
    return prettyJsonText(settings.toJson());
}
