/*
 * Lists the machine files in the resource folder and puts a private copy of one into the user's
 * state directory. The profile name links the two places: with the same extension it forms both
 * the source path and the target path.
 */
#include "SimulatedMachine.h"

#include "support/AtomicFile.h"
#include "ResourceFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <iterator>
#include <utility>

namespace fs = std::filesystem;

namespace {

const char* const kExtension = ".smc";

std::string shippedPath(const std::string& profile) {
    return SimulatedMachine::shippedFolder() + "/" + profile + kExtension;
}

} // namespace

std::string SimulatedMachine::shippedFolder() {
    return resourceFolder() + "/simulator";
}

// Empty when the folder cannot be opened; an error while advancing ends the listing with the names
// found so far.
std::vector<std::string> SimulatedMachine::shippedProfiles() {
    std::vector<std::string> profiles;
    std::error_code error;
    for (fs::directory_iterator it(shippedFolder(), error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == kExtension && it->is_regular_file(error))
            profiles.push_back(it->path().stem().string());
    // Directory order is unspecified, so the sort gives callers a stable list.
    std::sort(profiles.begin(), profiles.end());
    return profiles;
}

SimulatedMachine::SimulatedMachine(std::string profile) : profile_(std::move(profile)) {}

std::string SimulatedMachine::workingCopyPath() const {
    return std::string(g_get_user_state_dir()) + "/Ventrix/simulator/" + profile_ + kExtension;
}

bool SimulatedMachine::prepare(std::string& error) const {
    const std::string target = workingCopyPath();
    // An existing copy wins even over a newer shipped file, because it holds the state of earlier
    // runs.
    std::error_code status;
    if (fs::exists(target, status))
        return true;
    std::ifstream in(shippedPath(profile_), std::ios::binary);
    if (!in) {
        error = "cannot read " + shippedPath(profile_);
        return false;
    }
    const std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The status is not read here: success or failure is taken from the write below.
    fs::create_directories(fs::path(target).parent_path(), status);
    if (!writeFileAtomically(target, contents, 0600)) {
        error = "cannot write " + target;
        return false;
    }
    return true;
}
