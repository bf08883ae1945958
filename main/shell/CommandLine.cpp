#include "CommandLine.h"

#include <algorithm>

namespace {

const std::string kSimulatePrefix = "--simulate=";

// Profile names are plain file names: no folders, nothing hidden.
bool isPlainName(const std::string& name) {
    return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

} // namespace

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (const std::string& argument : arguments) {
        if (argument == "--headless") {
            line.headless = true;
        } else if (argument == "--verbose") {
            line.verbose = true;
        } else if (argument == "--help") {
            line.help = true;
        } else if (argument == "--simulate") {
            line.simulateProfile = defaultProfile;
        } else if (argument.starts_with(kSimulatePrefix)) {
            std::string profile = argument.substr(kSimulatePrefix.size());
            if (!isPlainName(profile))
                return std::nullopt;
            line.simulateProfile = std::move(profile);
        } else {
            return std::nullopt;
        }
    }
    return line;
}

std::string CommandLine::usage(const std::vector<std::string>& profiles) {
    std::string choices;
    for (const std::string& profile : profiles)
        choices += (choices.empty() ? "" : ", ") + profile;
    if (choices.empty())
        choices = "(none installed)";
    std::string text =
        "Usage: ventrix --headless [--verbose] [--simulate[=PROFILE]]\n"
        "\n"
        "  --headless            Run the fan control loop without a window until SIGINT,\n"
        "                        SIGTERM, SIGHUP or SIGQUIT, then return every fan to\n"
        "                        automatic control\n"
        "  --verbose             Print one line per poll: preset, fans, status-item temperature\n"
        "  --simulate[=PROFILE]  Run on a simulated Mac kept in $XDG_STATE_HOME/Ventrix/simulator/\n"
        "  --help                Show this text\n"
        "\n";
    text += "PROFILE is one of: " + choices + " (default " + defaultProfile + ")\n";
    return text;
}
