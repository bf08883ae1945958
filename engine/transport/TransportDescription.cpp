#include "SMCTransport.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DescribedFile describe_file(const std::string& path, std::optional<std::string> value) {
    DescribedFile file{path, std::move(value), "", false};
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return file;
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    file.mode = mode;
    // The effective ids are the ones a write would be checked against, set-user-ID or not.
    file.writable = S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
                    ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    return file;
}
