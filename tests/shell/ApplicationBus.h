#pragma once

#include <optional>
#include <string>
#include <vector>

// The running application as the session bus shows it: its exported actions and menu bar.
namespace ApplicationBus {

struct MenuItem {
    std::string label;
    std::string action; // "app.quit", or "" for a heading
    std::string target; // a string target, else ""
    std::string accel;
    bool startsSection = false; // a separator stands before it
};

// True once the application answers on the bus.
bool isRunning();
// Sends the activation of "app.NAME", with a string parameter when given; later calls are
// answered after it.
void activate(const std::string& action, const std::optional<std::string>& parameter = std::nullopt);
// Calls the activation and waits for the reply: true when the application answered within
// the limit.
bool activateAndWait(const std::string& action, int limitMs);
// Asks for a new state of a stateful action ("SetState"), as a desktop shell or script may.
void setBooleanState(const std::string& action, bool value);
void setStringState(const std::string& action, const std::string& value);
// The state of a string- or boolean-stated action as text ("Full Blast", "true").
std::optional<std::string> state(const std::string& action);
// The items of the menu bar's submenu with this label, sections flattened.
std::vector<MenuItem> submenu(const std::string& label);

} // namespace ApplicationBus
