#pragma once

#include "services/PlatformServices.h"

#include <functional>
#include <string>
#include <vector>

// Offers to move a release folder running from elsewhere (a download folder, say) to the
// install folder, so the installed engine and the login item keep pointing at a stable copy;
// then relaunches from there. No instances: each step is a function of what it is given.
class AppMover {
  public:
    static constexpr const char* destination = "/opt/Ventrix";
    static constexpr const char* movedArgument = "--ventrix-moved";
    static constexpr const char* adminPrompt =
        "Ventrix needs permission to move itself to the Applications folder.";

    // What the decision looks at, gathered from the running program.
    struct Facts {
        std::string folder;           // the folder holding bin/ventrix
        bool isReleaseFolder = false; // an unpacked release, by its mark (ReleaseFolder)
        std::string home;
        bool launchedAfterMove = false; // movedArgument on the command line
        bool suppressed = false;        // the setting suppressMoveToApplicationsPrompt

        static Facts gather(const std::string& executablePath, const std::string& home,
                            const std::vector<std::string>& arguments, bool suppressed);
    };

    static bool shouldOfferMove(const Facts& facts);

    struct Result {
        bool moved = false;
        std::string error; // why not, for the failure alert
    };
    // Moves the release's own files to the destination: with the user's rights first, then
    // through the move helper (which moves to its own fixed destination) as the administrator.
    // The source goes only once its copy is complete. `done` runs on the main thread, maybe
    // after a password prompt.
    static void performMove(const std::string& source, const std::string& target, AdminCommandRunner& admin,
                            const std::string& moveHelper, std::function<void(Result)> done);

    struct Services {
        MovePrompt& prompt;
        AdminCommandRunner& admin;
        std::function<void()> suppressFurtherPrompts;             // sets the setting through the bridge
        std::function<void(const std::string& program)> relaunch; // starts it with movedArgument
        std::string moveHelper;                                   // PrivilegedHelpers::moveReleaseProgram
        std::string target = destination;
    };
    // At launch: calls `decided` with true when the copy at the destination has been started and
    // this process must stop launching and quit; the services must last until then.
    static void promptMoveToApplicationsIfNeeded(const Facts& facts, Services services,
                                                 std::function<void(bool stop)> decided);
};
