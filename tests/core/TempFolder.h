/*
 * Gives a test a folder that lives as long as its object, and small helpers to write, read and
 * look at files by path.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

// A fresh folder under /tmp, removed with everything in it when the test ends.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes the chosen name over the six X's, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "ventrix-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder() {
        // With an error code to fill, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would share one folder, and the first to go would delete it under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void writeText(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text can be read back at
    // once.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Permission bits only, or -1 when the path is missing.
inline int modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}
