// fanwarden: one SMC command per run, answered with one JSON document on standard output.
#include "Describe.h"
#include "FanControl.h"
#include "Report.h"
#include "transport/SMCTransport.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Far above the slowest write (about 12 s), so only a stuck run ever meets it. A privileged
// run cannot be killed by the user who started it, so it has to end by itself; the crash guard
// counts on that bound.
constexpr unsigned kRunLimitSeconds = VENTRIX_ENGINE_RUN_LIMIT_SECONDS;

// Whatever the caller left closed among 0-2 is opened on /dev/null first, so no file this
// program opens later can become its standard output.
bool open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            return false;
    }
    return true;
}

// The alarm must end the run whatever disposition and mask the caller handed down.
void limit_run_time() {
    std::signal(SIGALRM, SIG_DFL);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    ::alarm(kRunLimitSeconds);
}

// What a command line the engine takes but cannot read exits with; a word it does not know
// still only prints the usage text.
constexpr int kUsageErrorStatus = 2;

// A whole decimal number: an optional minus sign and digits, nothing around them. Anything else
// (hex, a fraction, "NaN", a blank) names no fan and no speed.
std::optional<long long> parse_decimal(const char* text) {
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void print_usage(const char* program) {
    std::printf("Ventrix - Native AppleSMC Thermal & Fan Engine by Halvane\n");
    std::printf("Usage:\n");
    std::printf("  %s --json                         Read all fans and temperature sensors\n", program);
    std::printf("  %s --set-constant <fan> <rpm>     Set fan to constant RPM\n", program);
    std::printf("  %s --set-auto <fan>               Restore fan to Automatic mode\n", program);
    std::printf("  %s --set-all-auto                 Restore all detected fans to Automatic mode\n", program);
    std::printf("  %s --describe                     Show the driver, its files and the writes it permits\n",
                program);
}

// The model text as the report shows it: "Mac" unless the system names one that fits 64 bytes.
std::string hardware_model(SMCConnection conn) {
    std::optional<std::string> model = smc_hardware_model(conn);
    if (!model || model->empty() || model->size() >= 64)
        return "Mac";
    return *model;
}

int print_reply(const WriteReply& reply) {
    print(reply.line + "\n");
    return reply.refused ? 1 : 0;
}

template <typename Write> int write_command(SMCStatus openStatus, Write write) {
    if (openStatus != kIOReturnSuccess) {
        print(smc_not_open_reply() + "\n");
        return 1;
    }
    return print_reply(write());
}

// A write for a fan the Mac does not have answers with an error and touches nothing.
template <typename Write> int fan_write_command(SMCStatus openStatus, long long fan, Write write) {
    return write_command(openStatus, [&] {
        return fan_exists(fan, g_conn) ? write(static_cast<int>(fan)) : no_such_fan_reply(fan);
    });
}

int usage_error(const char* program) {
    print_usage(program);
    return kUsageErrorStatus;
}

} // namespace

int main(int argc, char** argv) {
    if (!open_standard_descriptors())
        return 1;
    limit_run_time();
    // Installed set-user-ID root this takes full rights; for anyone else both calls fail harmlessly.
    (void)!setuid(0);
    (void)!seteuid(0);

    const SMCStatus openStatus = SMCOpen(&g_conn);
    const bool open = openStatus == kIOReturnSuccess;
    const char* program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "fanwarden";
    const std::string command = argc >= 2 ? argv[1] : "";

    int exitStatus = 0;
    if (argc >= 2 && command == "--json") {
        print(build_report(openStatus, g_conn, hardware_model(g_conn)));
    } else if (argc == 2 && command == "--describe") {
        print(build_description(openStatus, g_conn));
    } else if (argc == 2 && command == "--set-all-auto") {
        exitStatus = write_command(openStatus, [] { return set_all_auto_command(g_conn); });
    } else if (argc == 3 && command == "--set-auto") {
        const std::optional<long long> fan = parse_decimal(argv[2]);
        const auto release = [](int index) { return set_auto_command(index, g_conn); };
        exitStatus = fan ? fan_write_command(openStatus, *fan, release) : usage_error(program);
    } else if (argc == 4 && command == "--set-constant") {
        const std::optional<long long> fan = parse_decimal(argv[2]);
        const std::optional<long long> rpm = parse_decimal(argv[3]);
        const auto hold = [&](int index) { return set_constant_command(index, *rpm, g_conn); };
        exitStatus = fan && rpm ? fan_write_command(openStatus, *fan, hold) : usage_error(program);
    } else {
        print_usage(program);
    }

    std::fflush(stdout);
    if (open)
        SMCClose(g_conn);
    g_conn = nullptr;
    return exitStatus;
}
