#pragma once

#include <optional>
#include <string>

// Small reads and whole writes of kernel attribute files. A symbolic link or a folder in place of
// the file is refused, so a driver folder can only ever lead to its own files.

bool sysfs_is_folder(const std::string& path);
bool sysfs_exists(const std::string& path);

// The file's text without its final line feed; attribute files are short, so at most 128 bytes.
std::optional<std::string> sysfs_read_text(const std::string& path);

// The file's text as one decimal number, nothing around it.
std::optional<long long> sysfs_read_number(const std::string& path);

// One write of the whole text, as sysfs expects; never creates a file. 0, or the errno of the
// step that failed: the driver answers a refused value through write's errno.
int sysfs_write_text(const std::string& path, const std::string& text);

// An errno as a note shows it: "Input/output error (EIO)", with the number where the C library has
// no name for it.
std::string sysfs_error_text(int error);

// A regular file whose mode has a write bit: how a driver shows which attributes take writes. Asked
// before writing, so that a write the kernel would turn down is refused with nothing touched.
bool sysfs_mode_allows_writes(const std::string& path);
