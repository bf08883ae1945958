/*
 * Starts a bus daemon and waits up to ten seconds for its first output line, kept as the address.
 */
#include "PrivateSessionBus.h"

using namespace std::chrono_literals;

PrivateSessionBus::PrivateSessionBus()
    : daemon_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {}) {
    if (daemon_.waitForOutput([](const std::string& out) { return out.find('\n') != std::string::npos; },
                              10s))
        address_ = daemon_.out().substr(0, daemon_.out().find('\n'));
}
