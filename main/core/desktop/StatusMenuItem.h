#pragma once

#include <optional>
#include <string>
#include <vector>

// One entry of the status menu, as any menu toolkit can show it. The action is an
// application action name ("active-preset"); the target is its string parameter.
struct StatusMenuItem {
    bool isSeparator = false;
    std::string title{};
    bool enabled = true;
    std::optional<bool> checked{}; // a check-mark item when set
    bool radio = false;            // shown as one of a group of choices (the presets) rather than a check box
    std::string action{};          // empty for headings and telemetry lines
    std::optional<std::string> target{};
    std::string accelerator{}; // GTK accelerator text, e.g. "<Control>q"
    std::string tooltip{};     // the full text of a shortened title
    std::vector<StatusMenuItem> submenu{};

    bool operator==(const StatusMenuItem&) const = default;
};
