#include "AutostartLoginItemManager.h"

#include "support/AtomicFile.h"
#include "support/RunningProgram.h"

#include <filesystem>
#include <glib.h>
#include <memory>
#include <utility>

namespace {

const char* const kGroup = G_KEY_FILE_DESKTOP_GROUP;

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

KeyFile newKeyFile() {
    return KeyFile(g_key_file_new(), &g_key_file_free);
}

// One argument of an Exec line: in double quotes, with the characters that stay special there
// escaped, and % doubled so it is no field code. The key file adds its own escapes on top.
std::string execArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char ch : argument) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\')
            quoted += '\\';
        else if (ch == '%')
            quoted += '%';
        quoted += ch;
    }
    return quoted + "\"";
}

// GLib's launcher looks for the program as the Exec line spells it, before %% becomes %, so a
// program whose path holds a % is started by the shell, which is given the path as $0.
std::string execLine(const std::string& programPath) {
    if (programPath.find('%') == std::string::npos)
        return execArgument(programPath);
    return "/bin/sh -c \"exec \\\"\\$0\\\"\" " + execArgument(programPath);
}

} // namespace

AutostartLoginItemManager::AutostartLoginItemManager(const std::string& configFolder, std::string programPath)
    : autostartFolder_(configFolder + "/autostart"),
      entryPath_(autostartFolder_ + "/com.halvane.Ventrix.login.desktop"),
      programPath_(std::move(programPath)) {}

AutostartLoginItemManager AutostartLoginItemManager::forCurrentUser() {
    return AutostartLoginItemManager(g_get_user_config_dir(), runningProgramPath());
}

void AutostartLoginItemManager::setEnabled(bool enabled) {
    std::error_code ignored;
    if (!enabled) {
        std::filesystem::remove(entryPath_, ignored);
        return;
    }
    std::filesystem::create_directories(autostartFolder_, ignored);
    KeyFile entry = newKeyFile();
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, "Ventrix");
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, execLine(programPath_).c_str());
    gsize length = 0;
    std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_to_data(entry.get(), &length, nullptr),
                                                   &g_free);
    writeFileAtomically(entryPath_, std::string(text.get(), length), 0644);
}

bool AutostartLoginItemManager::isEnabled() const {
    std::error_code ignored;
    if (!std::filesystem::exists(entryPath_, ignored))
        return false;
    KeyFile entry = newKeyFile();
    if (!g_key_file_load_from_file(entry.get(), entryPath_.c_str(), G_KEY_FILE_NONE, nullptr))
        return true;
    return !g_key_file_get_boolean(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
}
