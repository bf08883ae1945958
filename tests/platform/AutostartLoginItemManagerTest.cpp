#include "AutostartLoginItemManager.h"

#include "TempFolder.h"

#include <cstdio>
#include <filesystem>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Starts the entry as the desktop does at login and waits for what it started to finish.
bool launch(const std::string& entryPath) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryPath.c_str());
    if (info == nullptr)
        return false;
    GPid pid = 0;
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid started, gpointer pid) { *static_cast<GPid*>(pid) = started; }, &pid,
        nullptr);
    g_object_unref(info);
    return launched && pid > 0 && ::waitpid(pid, nullptr, 0) == pid;
}

// Whether desktop-file-validate accepts the entry without a word.
bool validates(const std::string& entryPath) {
    const std::string command = "desktop-file-validate '" + entryPath + "' 2>&1";
    FILE* validator = ::popen(command.c_str(), "r");
    if (validator == nullptr)
        return false;
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, validator) != nullptr)
        said += buffer;
    const int status = ::pclose(validator);
    EXPECT_EQ(said, "");
    return status == 0;
}

TEST(AutostartLoginItemManager, WritesAnEntryThatStartsThisVeryProgram) {
    const char* const folders[] = {
        "My \"Apps\" it's $HOME `x` back\\$lash #1; ls\tx",
        // GLib's launcher would look for a program named with the %% still in it.
        "100% sure",
        "%f %u %% =x",
    };
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        TempFolder tmp;
        const std::string program = tmp.path() + "/" + folder + "/ventrix";
        fs::create_directories(fs::path(program).parent_path());
        // Leaves a mark beside itself, so a launch shows which program really ran.
        writeText(program, "#!/bin/sh\ntouch \"$0.ran\"\n");
        fs::permissions(program, fs::perms(0755));
        AutostartLoginItemManager login(tmp.file("config"), program);
        EXPECT_EQ(login.entryPath(), tmp.file("config/autostart/com.halvane.Ventrix.login.desktop"));
        EXPECT_FALSE(login.isEnabled());

        login.setEnabled(true);
        EXPECT_TRUE(login.isEnabled());
        // desktop-file-validate refuses control characters such as the tab, which GLib launches.
        if (std::string(folder).find('\t') == std::string::npos) {
            EXPECT_TRUE(validates(login.entryPath()));
        }
        EXPECT_TRUE(launch(login.entryPath()));
        EXPECT_TRUE(exists(program + ".ran"));
        EXPECT_EQ(modeOf(login.entryPath()), 0644);
        EXPECT_EQ(fs::directory_iterator(tmp.file("config/autostart"))->path(), login.entryPath())
            << "no leftovers";

        login.setEnabled(false);
        EXPECT_FALSE(login.isEnabled());
        EXPECT_FALSE(exists(login.entryPath()));
        login.setEnabled(false); // nothing to remove is no error
        EXPECT_FALSE(login.isEnabled());
    }
}

TEST(AutostartLoginItemManager, AHiddenEntryIsNotEnabled) {
    TempFolder tmp;
    AutostartLoginItemManager login(tmp.path(), "/usr/bin/true");
    fs::create_directories(tmp.file("autostart"));
    writeText(login.entryPath(),
              "[Desktop Entry]\nType=Application\nName=Ventrix\nExec=/usr/bin/true\nHidden=true\n");
    EXPECT_FALSE(login.isEnabled());
    login.setEnabled(true);
    EXPECT_TRUE(login.isEnabled());
}

} // namespace
