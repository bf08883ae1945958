#include "DesktopSandbox.h"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string inherited(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void linkOrCopy(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

} // namespace

std::string DesktopSandbox::fixturePage() {
    return std::string(VENTRIX_SOURCE_DIR) + "/tests/shell/dashboard/index.html";
}

std::string DesktopSandbox::shippedPage() {
    return std::string(VENTRIX_SOURCE_DIR) + "/resources/index.html";
}

DesktopSandbox::DesktopSandbox(const std::string& page) {
    for (const char* folder :
         {"bin", "libexec/ventrix", "share/ventrix", "config/Ventrix", "state", "data", "cache"})
        fs::create_directories(home_.file(folder));
    linkOrCopy(VENTRIX_PATH, home_.file("bin/ventrix"));
    linkOrCopy(GUARD_PATH, home_.file("libexec/ventrix/ventrix-guard"));
    writeText(home_.file("bin/fanwarden"), "#!/bin/sh\necho \"$*\" >> '" + home_.file("engine.log") +
                                               "'\nexec '" + FANWARDEN_PATH + "' \"$@\"\n");
    fs::permissions(home_.file("bin/fanwarden"), fs::perms::owner_all);
    // The page with its sibling style sheets and scripts, as the build lays them out.
    for (const auto& entry : fs::directory_iterator(fs::path(page).parent_path())) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".html" || extension == ".css" || extension == ".js"))
            linkOrCopy(entry.path().string(), home_.file("share/ventrix/" + entry.path().filename().string()));
    }
    writePageCase("");
    saveSettings("{}");
    // The default browser for web addresses: a program that notes what it was asked to open.
    writeText(home_.file("bin/browser"),
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + home_.file("browser.log") + "'\n");
    fs::permissions(home_.file("bin/browser"), fs::perms::owner_all);
    fs::create_directories(home_.file("data/applications"));
    writeText(home_.file("data/applications/test-browser.desktop"),
              "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + home_.file("bin/browser") +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    writeText(home_.file("config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
              "x-scheme-handler/https=test-browser.desktop\n");
    // A check recorded in the future is never due: no test reaches for the maker's version feed.
    writeText(configFolder() + "/state.ini", "[Ventrix]\nVentrixLastUpdateCheckDate=2999-01-01T00:00:00Z\n");
    writeText(machinePath(),
              readText(std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-macbook-pro.smc"));
}

void DesktopSandbox::writePageCase(const std::string& script) const {
    writeText(home_.file("share/ventrix/case.js"), script);
}

void DesktopSandbox::saveSettings(const std::string& json) const {
    // Laid out as a release folder outside the install folder, the sandbox would be offered the
    // move at each launch; the user has declined it for good unless the case says otherwise.
    nlohmann::json settings = nlohmann::json::parse(json);
    if (!settings.contains("suppress_move_prompt"))
        settings["suppress_move_prompt"] = true;
    writeText(configFolder() + "/settings.json", settings.dump());
}

void DesktopSandbox::savePresets(const std::string& json) const {
    writeText(configFolder() + "/presets.json", json);
}

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    return all;
}

} // namespace

std::vector<std::string> DesktopSandbox::engineCommands() const {
    return linesOf(readText(home_.file("engine.log")));
}

void DesktopSandbox::writePageFile(const std::string& name, const std::string& text) const {
    writeText(home_.file("share/ventrix/" + name), text);
}

std::vector<std::string> DesktopSandbox::browserOpened() const {
    return linesOf(readText(home_.file("browser.log")));
}

VentrixProcess::Environment DesktopSandbox::environment() const {
    return {{"HOME", home_.path()},
            {"PATH", inherited("PATH")},
            {"DISPLAY", inherited("DISPLAY")},
            // A desktop session's UTF-8 locale: window titles such as the manual's are then plain
            // UTF-8 names that X11 tools can read.
            {"LANG", "C.UTF-8"},
            {"XAUTHORITY", inherited("XAUTHORITY")},
            {"DBUS_SESSION_BUS_ADDRESS", inherited("DBUS_SESSION_BUS_ADDRESS")},
            // The private bus stands in for the system bus too, where a test plays logind.
            {"DBUS_SYSTEM_BUS_ADDRESS", inherited("DBUS_SESSION_BUS_ADDRESS")},
            {"XDG_CONFIG_HOME", home_.file("config")},
            {"XDG_STATE_HOME", home_.file("state")},
            {"XDG_DATA_HOME", home_.file("data")},
            {"XDG_CACHE_HOME", home_.file("cache")},
            {"FANWARDEN_SIMULATOR", machinePath()},
            // Xvfb has no GL: WebKit then draws nothing unless it composites in software.
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"VENTRIX_PAGE_TEST_LOG", "1"},
            // No accessibility bus: nothing here reads it.
            {"NO_AT_BRIDGE", "1"}};
}

std::unique_ptr<VentrixProcess> DesktopSandbox::launch(const std::vector<std::string>& arguments,
                                                       const VentrixProcess::Environment& environment) const {
    VentrixProcess::Environment whole = this->environment();
    for (const auto& [name, value] : environment)
        whole[name] = value;
    return std::make_unique<VentrixProcess>(home_.file("bin/ventrix"), arguments, whole);
}
