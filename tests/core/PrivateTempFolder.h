#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A fresh folder that, unlike one under /tmp, no one but the test's user can write to, nor to any
// folder above it as long as the build tree is private: the install helper trusts an engine only
// then. Made in the build tree (beside the running test program's bin/), removed with everything
// in it when the test ends.
class PrivateTempFolder {
  public:
    PrivateTempFolder() {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path base =
            fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "test-folders";
        fs::create_directories(base, error);
        ::chmod(base.c_str(), 0755);
        std::string pattern = (base / "private-XXXXXX").string();
        if (::mkdtemp(pattern.data()) && ::chmod(pattern.c_str(), 0755) == 0)
            path_ = pattern;
    }
    ~PrivateTempFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    std::string path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // The first folder from / down to this one that someone other than root or the test's user
    // may write to, or nothing. Where there is one, a test of an accepted engine cannot pass.
    std::string openToOthers() const {
        std::filesystem::path folder;
        for (const auto& part : std::filesystem::path(path_)) {
            struct stat info {};
            folder /= part;
            if (::stat(folder.c_str(), &info) != 0 || (info.st_uid != 0 && info.st_uid != ::geteuid()) ||
                (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return folder.string();
        }
        return "";
    }

  private:
    std::string path_;
};
