#pragma once

#include "VentrixProcess.h"

#include <string>

// A session bus daemon of the test's own, for programs that reach the bus through
// DBUS_SESSION_BUS_ADDRESS: tests running side by side share no bus. Ends with the object.
class PrivateSessionBus {
  public:
    PrivateSessionBus();

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

  private:
    VentrixProcess daemon_;
    std::string address_;
};
