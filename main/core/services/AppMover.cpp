#include "services/AppMover.h"

#include "support/ShellWord.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char* const kMessage = "Move Ventrix to the Applications folder?";
const char* const kInformativeText = "Ventrix works best when run from your Applications folder so hardware "
                                     "authorization persists cleanly. Would you like to move it there now?";
const char* const kMoveButton = "Move to Applications";
const char* const kKeepButton = "Do Not Move";
const char* const kSuppressionTitle = "Do not ask again";
const char* const kFailureMessage = "Could not move Ventrix";

// "/a/b/../c/" and "/a/c" are the same folder.
std::string standardised(const std::string& path) {
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

bool isWithin(const std::string& path, const std::string& folder) {
    const std::string inner = standardised(path);
    const std::string outer = standardised(folder);
    return inner == outer || inner.starts_with(outer == "/" ? outer : outer + "/");
}

bool isSystemPrefix(const std::string& folder) {
    static const char* const prefixes[] = {"/", "/usr", "/usr/local"};
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](const char* prefix) { return standardised(folder) == prefix; });
}

} // namespace

AppMover::Facts AppMover::Facts::gather(const std::string& executablePath, const std::string& home,
                                        const std::vector<std::string>& arguments, bool suppressed) {
    std::error_code error;
    Facts facts;
    const fs::path program = fs::weakly_canonical(executablePath, error);
    facts.folder = program.parent_path().parent_path().string();
    const fs::path folder(facts.folder);
    facts.isReleaseFolder = !error && program.parent_path().filename() == "bin" &&
                            fs::is_regular_file(folder / "bin" / "fanwarden", error) &&
                            fs::is_directory(folder / "share" / "ventrix", error) &&
                            !fs::exists(folder / "CMakeCache.txt", error) && !isSystemPrefix(facts.folder);
    facts.home = home;
    facts.launchedAfterMove = std::find(arguments.begin(), arguments.end(), movedArgument) != arguments.end();
    facts.suppressed = suppressed;
    return facts;
}

bool AppMover::shouldOfferMove(const Facts& facts) {
    return facts.isReleaseFolder && !facts.launchedAfterMove && !isWithin(facts.folder, "/opt") &&
           !(!facts.home.empty() && isWithin(facts.folder, facts.home + "/Applications")) &&
           !facts.suppressed;
}

std::string AppMover::adminMoveLine(const std::string& source, const std::string& target) {
    const std::string from = shellQuoted(source);
    const std::string to = shellQuoted(target);
    return "rm -rf -- " + to + " && cp -R -- " + from + " " + to + " && rm -rf -- " + from;
}

AppMover::Result AppMover::performMove(const std::string& source, const std::string& target,
                                       AdminCommandRunner& admin) {
    // Deleting the destination first would delete a source inside it, and copying a folder
    // into itself never ends: neither is a move.
    if (isWithin(source, target) || isWithin(target, source))
        return {false, "The destination " + standardised(target) + " and " + standardised(source) +
                           " are the same folder or lie inside each other."};
    std::error_code error;
    fs::remove_all(target, error);
    if (!error)
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) {
        std::error_code ignored;
        fs::remove_all(source, ignored);
        return {true, ""};
    }
    const AdminCommandRunner::Result elevated = admin.runAsAdmin(adminMoveLine(source, target), adminPrompt);
    if (elevated.ok)
        return {true, ""};
    return {false, elevated.error.empty() ? error.message() : elevated.error};
}

bool AppMover::promptMoveToApplicationsIfNeeded(const Facts& facts, Services services) {
    if (!shouldOfferMove(facts))
        return false;
    const MovePrompt::Answer answer =
        services.prompt.askToMove(kMessage, kInformativeText, kMoveButton, kKeepButton, kSuppressionTitle);
    if (answer.doNotAskAgain)
        services.suppressFurtherPrompts();
    if (!answer.move)
        return false;
    const Result result = performMove(facts.folder, services.target, services.admin);
    if (!result.moved) {
        services.prompt.showFailure(kFailureMessage, result.error);
        return false;
    }
    services.relaunch(services.target + "/bin/ventrix");
    return true;
}
