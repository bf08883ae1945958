#pragma once

// What a desktop panel does with status items, on the session bus: a watcher that items
// register with, and the calls a tray host makes to read an item and work its menu.
#include <functional>
#include <gio/gio.h>
#include <map>
#include <string>
#include <vector>

// Runs the main loop until `done` holds; a stuck bus fails the test rather than hanging it.
bool runUntil(const std::function<bool()>& done);

// A connection of its own, as a panel process has.
GDBusConnection* panelConnection();

// A method call that keeps this thread's main loop running, so an item in this process can answer.
GVariant* call(GDBusConnection* connection, const std::string& name, const char* path, const char* interface,
               const char* method, GVariant* parameters);

// A property of the item's org.kde.StatusNotifierItem interface, or null.
GVariant* itemProperty(GDBusConnection* panel, const std::string& item, const char* property);
std::string itemStatus(GDBusConnection* panel, const std::string& item);

// The item's menu as the panel would show it, one entry a line: "label {on|off} (disabled)",
// "---" for separators, submenus indented.
struct MenuLayout {
    std::string text;
    std::map<std::string, int> idByLabel;
};
MenuLayout menuLayout(GDBusConnection* panel, const std::string& item);

// Sends a menu event ("clicked", "opened", "closed") to an entry; false when the call failed.
bool menuEvent(GDBusConnection* panel, const std::string& item, int id, const char* event);

// Calls `onSignal` with each org.kde.StatusNotifierItem signal's name and parameters until destroyed.
class ItemSignals {
  public:
    ItemSignals(GDBusConnection* panel, std::function<void(const std::string&, GVariant*)> onSignal);
    ~ItemSignals();

  private:
    GDBusConnection* panel_;
    std::function<void(const std::string&, GVariant*)> onSignal_;
    guint subscription_;
};

// The panel's watcher: owns org.kde.StatusNotifierWatcher while it lives.
class TestWatcher {
  public:
    explicit TestWatcher(GDBusConnection* connection);
    ~TestWatcher();
    TestWatcher(const TestWatcher&) = delete;
    TestWatcher& operator=(const TestWatcher&) = delete;

    std::vector<std::string> items; // services registered, in order
    bool owned = false;

  private:
    GDBusConnection* connection_;
    guint objectId_ = 0;
    guint nameId_ = 0;
};
