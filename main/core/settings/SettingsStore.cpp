#include "settings/SettingsStore.h"

#include "support/AtomicFile.h"
#include "support/FileAside.h"
#include "support/JsonFile.h"

#include <sys/stat.h>
#include <utility>

SettingsStore::SettingsStore(std::string filePath) : filePath_(std::move(filePath)) {}

void SettingsStore::load() {
    settings_ = VentrixSettings{};
    removeInterruptedSaves(filePath_);
    auto text = readWholeFile(filePath_);
    if (text) {
        bool keysFellBack = false;
        auto decoded = decode(*text, &keysFellBack);
        if (decoded)
            settings_ = *decoded;
        if (decoded && !keysFellBack)
            return;
        // The file as the user left it, before the rewrite drops what could not be read.
        writeFileAtomically(filePath_ + ".bak", *text, 0600);
    }
    saveSettings();
}

void SettingsStore::saveSettings() const {
    auto text = encode(settings_);
    // A file that is there but cannot be read is the user's until they can read it: it is
    // moved aside, never written over.
    if (!text || !moveUnreadableAside(filePath_))
        return;
    // A failed write leaves the old file, which is still made private.
    if (!writeFileAtomically(filePath_, *text, 0600))
        ::chmod(filePath_.c_str(), 0600);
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
