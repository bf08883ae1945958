#pragma once

#include "control/ControlCommands.h"
#include "control/SMCEngineBridge.h"

#include <functional>
#include <gio/gio.h>

// The actions every form of the application exports on D-Bus under com.halvane.Ventrix, so
// `gapplication action com.halvane.Ventrix NAME` and `ventrix --preset` reach it:
// "active-preset" (a preset name, its state the active preset), "set-fan" (the dashboard's
// "setFan" payload as JSON text; its state the fan indices of the last report),
// "refresh-sensors", "quit", and the hot keys' "toggle-full-blast" and "next-preset".
class ControlActions {
  public:
    ControlActions(GActionMap* map, SMCEngineBridge& bridge, ControlCommands& commands, std::function<void()> quit);
    ~ControlActions();
    ControlActions(const ControlActions&) = delete;
    ControlActions& operator=(const ControlActions&) = delete;

    // After every snapshot, on the main thread: the states follow the snapshot's settings.
    void update(const VentrixSettings& settings);

  private:
    static void activatePreset(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void activateSetFan(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void activateRefresh(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void activateQuit(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void activateToggleFullBlast(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void activateNextPreset(GSimpleAction* action, GVariant* parameter, gpointer self);

    GActionMap* map_;
    SMCEngineBridge& bridge_;
    ControlCommands& commands_;
    std::function<void()> quit_;
    GSimpleAction* activePreset_ = nullptr;
    GSimpleAction* setFan_ = nullptr;
};
