/*
 * Holds the data folder's path and creates that folder on disk.
 */
#include "settings/DataFolder.h"

#include <filesystem>
#include <glib.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>

DataFolder::DataFolder(std::string path) : path_(std::move(path)) {}

DataFolder DataFolder::forCurrentUser() {
    return DataFolder(std::string(g_get_user_config_dir()) + "/Ventrix");
}

void DataFolder::create() const {
    std::error_code ignored;
    // The error code keeps a failure from throwing, so the chmod runs either way.
    std::filesystem::create_directories(path_, ignored);
    ::chmod(path_.c_str(), 0700);
}
