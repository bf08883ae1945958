/*
 * Dispatches one posted message at a time: the "action" string picks an entry from a table of
 * lambdas, and the chosen lambda reads what it needs from "payload". Members of the wrong type
 * count as absent, so a malformed message ends without a command.
 */
#include "window/DashboardMessages.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace {

std::optional<std::string> stringMember(const JsonValue& payload, const char* key) {
    const auto member = payload.find(key);
    if (member == payload.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

// A desktop service may be left unset; calling an empty std::function would throw
// std::bad_function_call.
void callIfSet(const std::function<void()>& service) {
    if (service)
        service();
}

} // namespace

// All three are kept by reference and must outlive this object. A service set in desktop later is
// still picked up, since it is looked up per message.
DashboardMessages::DashboardMessages(SMCEngineBridge& bridge, ControlCommands& commands,
                                     const DesktopServices& desktop)
    : bridge_(bridge), commands_(commands), desktop_(desktop) {}

void DashboardMessages::handle(const JsonValue& body) {
    if (!body.is_object())
        return;
    const std::optional<std::string> action = stringMember(body, "action");
    if (!action)
        return;
    const auto found = body.find("payload");
    // A missing or non-object payload becomes {}: "activatePreset" then finds no "preset" and does
    // nothing, while "updateSettings" still passes on an empty patch.
    const JsonValue payload = found != body.end() && found->is_object() ? *found : JsonValue::object();

    using Operation = std::function<void()>;
    // Built anew for each message because the lambdas refer to this call's payload; they must run
    // before handle() returns.
    const std::map<std::string, Operation> operations = {
        {"getState", [&] { bridge_.pollAsync(); }},
        {"setFan",
         [&] {
             if (auto request = SetFanRequest::fromPayload(payload))
                 commands_.setFan(std::move(*request));
         }},
        {"activatePreset",
         [&] {
             if (const auto name = stringMember(payload, "preset"))
                 commands_.applyPreset(*name, true);
         }},
        {"savePreset",
         [&] {
             if (const auto name = stringMember(payload, "name"))
                 commands_.saveCurrentAsPreset(*name);
         }},
        {"deletePreset",
         [&] {
             if (const auto name = stringMember(payload, "name"))
                 commands_.deleteCustomPreset(*name);
         }},
        {"reclaimFans", [&] { commands_.reclaimFans(); }},
        {"updateSettings", [&] { commands_.applySettingsPatch(payload); }},
        {"resetDefaults", [&] { commands_.resetDefaults(); }},
        {"exportPresets", [&] { callIfSet(desktop_.exportPresets); }},
        {"importPresets", [&] { callIfSet(desktop_.importPresets); }},
        {"openAbout", [&] { callIfSet(desktop_.showAbout); }},
        {"openHelp", [&] { callIfSet(desktop_.showHelp); }},
        {"authorizeSMC",
         [&] {
             // The poll shows the outcome once the password prompt, if any, is over.
             SMCEngineBridge& bridge = bridge_;
             // The callback captures the bridge itself, not this object or the payload, so it can
             // run after handle() has returned. The bridge must still exist then.
             if (desktop_.ensureEngineInstalled)
                 desktop_.ensureEngineInstalled([&bridge] { bridge.pollAsync(); });
             else
                 bridge.pollAsync();
         }},
    };
    if (const auto operation = operations.find(*action); operation != operations.end())
        operation->second();
}
