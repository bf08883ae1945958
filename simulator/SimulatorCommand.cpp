/*
 * Turns the words after the program name into a command, or into nothing when they fit none of the
 * four forms. The first word picks the form and the second is the file in each of them; numbers
 * and the load option go to helpers that refuse bad text rather than correct it. Fields the chosen
 * action does not set keep their defaults. A refusal carries no reason, so a caller can do little
 * more than show the usage text.
 */
#include "SimulatorCommand.h"

#include <cmath>
#include <cstdlib>

namespace {

// A day of simulated time is more than any Mac needs to settle.
constexpr double kMaxStepSeconds = 86400.0;

// The character check comes before strtod, which alone would also take leading spaces, a sign, an
// exponent, hexadecimal or "inf".
std::optional<double> parseSeconds(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // Stopping short of the end refuses "1.2.3", read only as far as "1.2", and a lone ".", where
    // nothing is converted. Zero and exactly 86400 pass.
    if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds > kMaxStepSeconds)
        return std::nullopt;
    return seconds;
}

// The optional "--load VALUE" at the end of run and step.
bool parseLoadOption(const std::vector<std::string>& rest, bool waveAllowed,
                     std::optional<LoadPattern>& load) {
    if (rest.empty())
        return true;
    // A value without the option, an option without its value and words left over are all refused
    // here.
    if (rest.size() != 2 || rest[0] != "--load")
        return false;
    if (waveAllowed)
        load = LoadPattern::parse(rest[1]);
    else if (const auto percent = parseLoadPercent(rest[1]))
        load = LoadPattern::constant(*percent);
    // Text that did not parse has left `load` empty, so both branches report their failure here.
    return load.has_value();
}

} // namespace

std::optional<SimulatorCommand> SimulatorCommand::parse(const std::vector<std::string>& arguments) {
    // Two words are needed before `arguments.begin() + 2` below is a valid position; step checks
    // for its third word itself.
    if (arguments.size() < 2 || arguments[1].empty())
        return std::nullopt;
    SimulatorCommand command;
    command.file = arguments[1];
    const std::string& action = arguments[0];
    if (action == "run") {
        command.action = Action::Run;
        if (!parseLoadOption({arguments.begin() + 2, arguments.end()}, true, command.load))
            return std::nullopt;
        return command;
    }
    if (action == "step" && arguments.size() >= 3) {
        command.action = Action::Step;
        const auto seconds = parseSeconds(arguments[2]);
        if (!seconds || !parseLoadOption({arguments.begin() + 3, arguments.end()}, false, command.load))
            return std::nullopt;
        command.seconds = *seconds;
        return command;
    }
    if (action == "load" && arguments.size() == 3) {
        command.action = Action::Load;
        const auto percent = parseLoadPercent(arguments[2]);
        if (!percent)
            return std::nullopt;
        command.percent = *percent;
        return command;
    }
    if (action == "stall" && arguments.size() == 4 && (arguments[3] == "on" || arguments[3] == "off")) {
        command.action = Action::Stall;
        const auto fan = parseLoadPercent(arguments[2]); // a small whole number, as a load is
        if (!fan)
            return std::nullopt;
        // Whether the Mac has such a fan is not known until its file is read.
        command.fanIndex = *fan;
        command.stalled = arguments[3] == "on";
        return command;
    }
    return std::nullopt;
}

const char* SimulatorCommand::usage() {
    return "Usage:\n"
           "  ventrix-simulator run FILE [--load PATTERN]\n"
           "      Advance the Mac in real time (2 steps a second) until SIGINT/SIGTERM\n"
           "  ventrix-simulator step FILE SECONDS [--load N]\n"
           "      Advance the Mac by SECONDS of simulated time at once and exit\n"
           "  ventrix-simulator load FILE N\n"
           "      Set the file's CPU load (0-100 %)\n"
           "  ventrix-simulator stall FILE N on|off\n"
           "      Break fan N (its speed falls to 0 whatever it is told) or mend it\n"
           "\n"
           "PATTERN is a load N or \"wave\" (between about 10 % and 90 % over four minutes). Without\n"
           "--load the load is the file's \"option load\" line (20 without one), read at every step.\n";
}
