#pragma once

#include "TempFolder.h"
#include "services/ReleaseFolder.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

// A small unpacked release: the two programs (executable), a machine file, a link inside, and
// the mark listing them.
inline void makeRelease(const std::string& folder, const std::string& version = "1") {
    namespace fs = std::filesystem;
    fs::create_directories(folder + "/bin");
    fs::create_directories(folder + "/share/ventrix/simulator");
    writeText(folder + "/bin/ventrix", "program " + version);
    writeText(folder + "/bin/fanwarden", "engine " + version);
    // Set explicitly, since the umask would otherwise decide the mode and isRelease expects
    // exactly 0755.
    fs::permissions(folder + "/bin/ventrix", fs::perms(0755));
    fs::permissions(folder + "/bin/fanwarden", fs::perms(0755));
    writeText(folder + "/share/ventrix/simulator/mac.smc", "machine " + version);
    // The relative target is resolved from share/ventrix, so the link still works after the folder
    // is moved.
    fs::create_symlink("simulator/mac.smc", folder + "/share/ventrix/current.smc");
    writeText(folder + "/" + ReleaseFolder::markPath,
              "bin/fanwarden\nbin/ventrix\nshare/ventrix/current.smc\nshare/ventrix/simulator/mac.smc\n");
}

inline bool isRelease(const std::string& folder, const std::string& version = "1") {
    namespace fs = std::filesystem;
    // With an error code, a missing link yields an empty path and so false, where the other
    // overload would throw.
    std::error_code error;
    return readText(folder + "/bin/ventrix") == "program " + version &&
           readText(folder + "/bin/fanwarden") == "engine " + version && modeOf(folder + "/bin/ventrix") == 0755 &&
           fs::read_symlink(folder + "/share/ventrix/current.smc", error) == "simulator/mac.smc" &&
           readText(folder + "/share/ventrix/current.smc") == "machine " + version &&
           ReleaseFolder::listedFiles(folder).has_value();
}

// Hands the folder and everything under it, links themselves included, to `owner` (as root).
inline bool giveTo(const std::string& folder, uid_t owner) {
    namespace fs = std::filesystem;
    bool given = ::lchown(folder.c_str(), owner, owner) == 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        given = ::lchown(entry.path().c_str(), owner, owner) == 0 && given;
    return given;
}

// Every file and link under the folder, relative to it.
inline std::set<std::string> filesUnder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::set<std::string> found;
    std::error_code error;
    // is_directory follows links, so the is_symlink test is what keeps a link to a folder in the
    // result. A missing folder, or a plain file, sets the error and gives an empty set.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!it->is_directory() || it->is_symlink())
            found.insert(it->path().lexically_relative(folder).string());
    return found;
}

// The names in the folder: beside the destination, the release and any leftovers of a move
// (staging or replaced copies).
inline std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// What `cmake --install --prefix ~/.local` leaves among everyone else's files there.
inline void makeLocalPrefix(const std::string& prefix) {
    namespace fs = std::filesystem;
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/share/ventrix");
    fs::create_directories(prefix + "/share/keyrings");
    writeText(prefix + "/bin/ventrix", "program");
    writeText(prefix + "/bin/fanwarden", "engine");
    writeText(prefix + "/bin/other-tool", "someone else's");
    writeText(prefix + "/share/ventrix/index.html", "page");
    writeText(prefix + "/share/keyrings/login.keyring", "secrets");
}
