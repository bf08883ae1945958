#pragma once

#include "services/DesktopServices.h"
#include "support/JsonValue.h"
#include "control/ControlCommands.h"
#include "control/SMCEngineBridge.h"

// Turns each message the dashboard posts into one command, poll or desktop operation. Nothing is
// answered: the page sees the effect in a later state push.
class DashboardMessages {
  public:
    DashboardMessages(SMCEngineBridge& bridge, ControlCommands& commands, const DesktopServices& desktop);

    // Ignores a body that is not an object with a string "action", and unknown actions.
    void handle(const JsonValue& body);

  private:
    SMCEngineBridge& bridge_;
    ControlCommands& commands_;
    const DesktopServices& desktop_;
};
