#include "RealTimeRun.h"

#include "MachineFileStep.h"
#include "transport/LockedMachineFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStepInterval = std::chrono::milliseconds(500);
// After a stall (the machine asleep, a long engine write holding the lock) the Mac catches
// up by at most this much rather than jumping far ahead.
constexpr double kMaxCatchUpSeconds = 5.0;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Blocks SIGINT and SIGTERM so they wait for sigtimedwait, including when they were
// ignored by the program that started us.
sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// True when a stop signal arrived before the deadline.
bool stopRequestedBefore(const sigset_t& signals, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                               static_cast<long>(nanoseconds % 1000000000)};
        if (sigtimedwait(&signals, nullptr, &timeout) > 0)
            return true;
        if (errno == EAGAIN)
            return false;
    }
}

} // namespace

bool runInRealTime(const std::string& path, const std::optional<LoadPattern>& load) {
    const sigset_t signals = stopSignals();
    const Clock::time_point start = Clock::now();
    if (!LockedMachineFile::open(path))
        return false;

    double simulated = 0.0;
    Clock::time_point last = start;
    Clock::time_point next = start + kStepInterval;
    while (!stopRequestedBefore(signals, next)) {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::min(secondsBetween(last, now), kMaxCatchUpSeconds);
        if (advanceMachineFile(path, simulated, elapsed, load))
            simulated += elapsed;
        last = now;
        // A late step does not make the following ones hurry.
        next += kStepInterval;
        if (next < now)
            next = now + kStepInterval;
    }
    return true;
}
