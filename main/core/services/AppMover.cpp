#include "services/AppMover.h"

#include "services/ReleaseFolder.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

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
    // Works on the text alone: the disk is not consulted and links are not resolved.
    std::string normal = fs::path(path).lexically_normal().string();
    // Normalising keeps a trailing slash, which would make equal folders differ. The size check
    // leaves "/" itself intact.
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

bool isWithin(const std::string& path, const std::string& folder) {
    const std::string inner = standardised(path);
    const std::string outer = standardised(folder);
    // The added slash stops "/opt2/Ventrix" from counting as inside "/opt"; "/" already ends in
    // one.
    return inner == outer || inner.starts_with(outer == "/" ? outer : outer + "/");
}

// A program in /usr/bin would otherwise have /usr as its folder, which must never be offered for
// moving.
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
    // Two levels up: /home/me/Ventrix/bin/ventrix gives /home/me/Ventrix. It is set before the
    // next statement, which reads it.
    facts.folder = program.parent_path().parent_path().string();
    facts.isReleaseFolder = !error && program.parent_path().filename() == "bin" &&
                            ReleaseFolder::listedFiles(facts.folder).has_value() && !isSystemPrefix(facts.folder);
    facts.home = home;
    facts.launchedAfterMove = std::find(arguments.begin(), arguments.end(), movedArgument) != arguments.end();
    facts.suppressed = suppressed;
    return facts;
}

bool AppMover::shouldOfferMove(const Facts& facts) {
    // An empty home is tested first, since it would turn the per-user folder into "/Applications".
    return facts.isReleaseFolder && !facts.launchedAfterMove && !isWithin(facts.folder, "/opt") &&
           !(!facts.home.empty() && isWithin(facts.folder, facts.home + "/Applications")) &&
           !facts.suppressed;
}

void AppMover::performMove(const std::string& source, const std::string& target, AdminCommandRunner& admin,
                           const std::string& moveHelper, std::function<void(Result)> done) {
    // With the user's own rights, and of the user's own release only, as the helper would move it.
    const ReleaseFolder::MoveResult direct = ReleaseFolder::move(source, target, ::geteuid());
    if (direct.moved || direct.refused)
        return done({direct.moved, direct.error});
    admin.runAsAdmin({moveHelper, {standardised(source)}, adminPrompt},
                     [done = std::move(done), directError = direct.error](const AdminCommandRunner::Result& elevated) {
                         if (elevated.ok)
                             done({true, ""});
                         else
                             done({false, elevated.error.empty() ? directError : elevated.error});
                     });
}

void AppMover::promptMoveToApplicationsIfNeeded(const Facts& facts, Services services,
                                                std::function<void(bool stop)> decided) {
    if (!shouldOfferMove(facts))
        return decided(false);
    const MovePrompt::Answer answer =
        services.prompt.askToMove(kMessage, kInformativeText, kMoveButton, kKeepButton, kSuppressionTitle);
    // Stored before the answer is looked at, so the tick counts with either button.
    if (answer.doNotAskAgain)
        services.suppressFurtherPrompts();
    if (!answer.move)
        return decided(false);
    // The callback may run after this function has returned, so it holds copies of what it needs,
    // except the prompt, which it holds by reference.
    performMove(facts.folder, services.target, services.admin, services.moveHelper,
                [&prompt = services.prompt, relaunch = services.relaunch, target = services.target,
                 decided = std::move(decided)](const Result& result) {
                    if (!result.moved) {
                        prompt.showFailure(kFailureMessage, result.error);
                        // A failed move does not stop the launch: the program carries on from its
                        // present folder.
                        return decided(false);
                    }
                    relaunch(target + "/bin/ventrix");
                    decided(true);
                });
}
