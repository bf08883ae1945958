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
        bool isReleaseFolder = false; // bin/fanwarden and share/ventrix beside it, no build tree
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
    // Replaces the destination with a copy of the source: with the user's rights first, then as
    // the administrator. The source goes only once its copy is complete.
    static Result performMove(const std::string& source, const std::string& target,
                              AdminCommandRunner& admin);

    // The administrator's command line: every path one single-quoted word.
    static std::string adminMoveLine(const std::string& source, const std::string& target);

    struct Services {
        MovePrompt& prompt;
        AdminCommandRunner& admin;
        std::function<void()> suppressFurtherPrompts;             // sets the setting through the bridge
        std::function<void(const std::string& program)> relaunch; // starts it with movedArgument
        std::string target = destination;
    };
    // At launch: true when the copy at the destination has been started and this process must
    // stop launching and quit.
    static bool promptMoveToApplicationsIfNeeded(const Facts& facts, Services services);
};
