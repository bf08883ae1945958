/*
 * Turns the argument words into a CommandLine, or into nothing as soon as one word is not
 * understood, and composes the usage text. The parser walks the words once from left to right, and
 * an option that takes values moves the iterator over them. Conflicts between options are judged
 * only after the walk, so their order on the line does not matter.
 */
#include "CommandLine.h"

#include "control/RemoteFanCommand.h"

#include <algorithm>
#include <glib.h>

namespace {

const std::string kSimulatePrefix = "--simulate=";

// Profile names are plain file names: no folders, nothing hidden.
bool isPlainName(const std::string& name) {
    // The first-character test also refuses "." and "..", and a slash is not in the allowed set.
    // "intel-macbook-pro" passes, "../x" fails at its first character and "a/b" at the slash.
    return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

} // namespace

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const std::string& argument = *it;
        // For `--set-fan 0 auto` this is 2 at the option. Each condition tests it before touching
        // it[1], which would otherwise be read past the end.
        const auto wordsLeft = arguments.end() - it - 1;
        if (argument == "--headless") {
            line.headless = true;
        } else if (argument == "--verbose") {
            line.verbose = true;
        } else if (argument == "--ventrix-moved") {
            line.moved = true;
        } else if (argument == "--help") {
            line.help = true;
        } else if (argument == "--version") {
            line.version = true;
        } else if (argument == "--preset" && wordsLeft >= 1 && !it[1].empty() &&
                   g_utf8_validate(it[1].data(), static_cast<gssize>(it[1].size()), nullptr)) {
            // An empty name or one that is not UTF-8 never gets here: it falls through to the last
            // branch, which refuses the line. The increment stops on the name, and the loop's own
            // one passes it.
            line.remotePreset = *++it;
        } else if (argument == "--set-fan" && wordsLeft >= 2) {
            line.remoteSetFan = RemoteFanCommand::payloadFromWords(it[1], it[2]);
            if (!line.remoteSetFan)
                return std::nullopt;
            // Skipped only now, because it[1] and it[2] above count from the option itself.
            it += 2;
        } else if (argument == "--metrics-file" && wordsLeft >= 1 && !it[1].empty()) {
            line.metricsFile = *++it;
        } else if (argument == "--simulate") {
            // The last one wins: `--simulate=a --simulate` ends with the default profile.
            line.simulateProfile = defaultProfile;
        } else if (argument.starts_with(kSimulatePrefix)) {
            // `--simulate=` leaves an empty name, which isPlainName() refuses; it does not mean
            // the default.
            std::string profile = argument.substr(kSimulatePrefix.size());
            if (!isPlainName(profile))
                return std::nullopt;
            line.simulateProfile = std::move(profile);
        } else {
            return std::nullopt;
        }
    }
    // One thing at a time: a remote command is not a mode of its own.
    if ((line.remotePreset || line.remoteSetFan) &&
        (line.headless || line.metricsFile || (line.remotePreset && line.remoteSetFan)))
        return std::nullopt;
    // --verbose, --simulate, --ventrix-moved, --help and --version are accepted beside a remote
    // command; ranking them is left to the caller.
    return line;
}

std::string CommandLine::usage(const std::vector<std::string>& profiles) {
    std::string choices;
    for (const std::string& profile : profiles)
        choices += (choices.empty() ? "" : ", ") + profile;
    if (choices.empty())
        choices = "(none installed)";
    std::string text =
        "Usage: ventrix [--headless] [--verbose] [--simulate[=PROFILE]] [--metrics-file PATH]\n"
        "               [--ventrix-moved]\n"
        "       ventrix --preset NAME\n"
        "       ventrix --set-fan INDEX auto|RPM|PCT%\n"
        "       ventrix --version\n"
        "\n"
        "Without --headless, opens the Ventrix window (or brings the running one forward).\n"
        "\n"
        "  --headless            Run the fan control loop without a window until SIGINT,\n"
        "                        SIGTERM, SIGHUP or SIGQUIT, then return every fan to\n"
        "                        automatic control\n"
        "  --verbose             Print one line per poll: preset, fans, status-item temperature\n"
        "  --simulate[=PROFILE]  Run on a simulated Mac kept in $XDG_STATE_HOME/Ventrix/simulator/\n"
        "  --metrics-file PATH   Rewrite PATH after every poll with fan and temperature\n"
        "                        metrics for Prometheus (also VENTRIX_METRICS_FILE)\n"
        "  --ventrix-moved       Take over from a Ventrix still running (a relaunch after a move)\n"
        "  --preset NAME         Make the running Ventrix apply the preset NAME\n"
        "  --set-fan INDEX auto|RPM|PCT%\n"
        "                        Make the running Ventrix return fan INDEX (or \"all\") to\n"
        "                        system control, or hold it at RPM or at PCT% of its range\n"
        "  --version             Print the version\n"
        "  --help                Show this text\n"
        "\n";
    // The default is named even when it is not among the given profiles.
    text += "PROFILE is one of: " + choices + " (default " + defaultProfile + ")\n";
    return text;
}
