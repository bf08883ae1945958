/*
 * Builds the menu bar as GMenu models, installs it on the application and gives the items their
 * keys. The fixed menus are made once from literal tables, while the Presets menu is one
 * long-lived model that is emptied and refilled in place. Each refill compares the new entries
 * with those last shown, withdraws the keys of the old preset items, appends the new sections,
 * then sets tooltips on the widgets GTK made from them. That last step needs a window, so it does
 * nothing until one has been given, and runs again at that moment.
 */
#include "window/MainMenu.h"

#include "MenuLabel.h"

#include <map>

namespace {

struct Item {
    const char* title;
    const char* action; // nullptr for a separator
    const char* accel;  // nullptr for none
};

// A menu of sections: each nullptr action starts a new section (a separator).
GMenu* menuOf(GtkApplication* application, std::initializer_list<Item> items) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    // The menu takes its own reference to the section, so ours is dropped here. `section` must
    // then be given a new menu before it is used again, as the separator branch does; after the
    // last call nothing touches it.
    auto closeSection = [&] {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
    };
    for (const Item& item : items) {
        if (item.action == nullptr) {
            closeSection();
            section = g_menu_new();
            continue;
        }
        GMenuItem* entry = g_menu_item_new(item.title, item.action);
        // The attribute puts the key beside the item, and the call on the application makes the
        // key work. An item without a key skips both, so listing an action a second time without
        // one leaves the key set by the first.
        if (item.accel != nullptr) {
            g_menu_item_set_attribute(entry, "accel", "s", item.accel);
            const char* accels[] = {item.accel, nullptr};
            gtk_application_set_accels_for_action(application, item.action, accels);
        }
        g_menu_append_item(section, entry);
        g_object_unref(entry);
    }
    closeSection();
    return menu;
}

// Takes over the caller's reference to `menu`: the bar holds its own afterwards, so a menu fresh
// from menuOf can be passed straight in.
void appendSubmenu(GMenu* bar, const char* title, GMenu* menu) {
    g_menu_append_submenu(bar, title, G_MENU_MODEL(menu));
    g_object_unref(menu);
}

const Item kSeparator{nullptr, nullptr, nullptr};

} // namespace

MainMenu::MainMenu(GtkApplication* application) : application_(application), presetsTopMenu_(g_menu_new()) {
    GMenu* bar = g_menu_new();
    appendSubmenu(bar, "Ventrix",
                  menuOf(application, {{"About Ventrix", "app.show-about", nullptr},
                                       {"Check for Updates...", "app.check-for-updates", nullptr},
                                       kSeparator,
                                       {"New Custom Preset...", "app.new-custom-preset", "<Primary>n"},
                                       {"Settings...", "app.settings", "<Primary>comma"},
                                       {"Refresh Sensors", "app.refresh-sensors", "<Primary>r"},
                                       {"Show in Top Bar", "app.toggle-show-menubar", nullptr},
                                       {"Restore Default Settings...", "app.restore-defaults", nullptr},
                                       kSeparator,
                                       {"Hide Ventrix", "app.hide", "<Primary>h"},
                                       kSeparator,
                                       {"Quit Ventrix", "app.quit", "<Primary>q"}}));
    appendSubmenu(bar, "Edit",
                  menuOf(application, {{"Undo", "win.undo", "<Primary>z"},
                                       kSeparator,
                                       {"Cut", "win.cut", "<Primary>x"},
                                       {"Copy", "win.copy", "<Primary>c"},
                                       {"Paste", "win.paste", "<Primary>v"},
                                       {"Select All", "win.select-all", "<Primary>a"}}));
    // Appended directly, not through appendSubmenu, which would release the reference that the
    // later refills and the destructor rely on.
    g_menu_append_submenu(bar, "Presets", G_MENU_MODEL(presetsTopMenu_));
    appendSubmenu(bar, "Window",
                  menuOf(application, {{"Show in Top Bar", "app.toggle-show-menubar", nullptr},
                                       kSeparator,
                                       {"Minimize", "win.minimize", "<Primary>m"},
                                       {"Maximize", "win.zoom", nullptr},
                                       {"Close Window (Keep in Top Bar)", "win.close", "<Primary>w"},
                                       kSeparator,
                                       {"Raise All Windows", "app.bring-all-to-front", nullptr}}));
    // "?" rather than Shift+/: GTK matches the key that types it, which is Shift+/ on a US keyboard.
    appendSubmenu(
        bar, "Help",
        menuOf(application, {{"Ventrix User Manual & Support", "app.show-help", "<Primary>question"}}));
    gtk_application_set_menubar(application, G_MENU_MODEL(bar));
    g_object_unref(bar);
    // Fills the Presets menu, still empty at this point, with the entries for no custom presets.
    // The bar is linked to the model itself, so this and later changes reach it without installing
    // it again.
    rebuildPresetsTopMenu({}, "", false);
}

MainMenu::~MainMenu() {
    g_object_unref(presetsTopMenu_);
}

void MainMenu::rebuildPresetsTopMenu(const std::vector<std::string>& customPresetNames,
                                     const std::string& activePreset, bool useFahrenheit) {
    std::vector<PresetsMenuEntry> entries =
        presetsMenuEntries(customPresetNames, activePreset, useFahrenheit);
    // `built_` lets the first call through even if the list were empty and so equal to the initial
    // `shownEntries_`. After that, an unchanged list leaves the items, keys and tooltips as they
    // are.
    if (built_ && entries == shownEntries_)
        return;
    built_ = true;
    // The application keeps a key bound to its action even when the menu item is gone. The old
    // keys are therefore withdrawn before new ones are set: otherwise a preset that moved out of
    // the keyed places would still answer to its key, and doing it afterwards would strip presets
    // that kept theirs.
    const char* none[] = {nullptr};
    for (const std::string& action : keyedActions_)
        gtk_application_set_accels_for_action(application_, action.c_str(), none);
    keyedActions_.clear();

    g_menu_remove_all(presetsTopMenu_);
    GMenu* section = g_menu_new();
    auto closeSection = [&] {
        g_menu_append_section(presetsTopMenu_, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    using Kind = PresetsMenuEntry::Kind;
    for (const PresetsMenuEntry& entry : entries) {
        GMenuItem* item = nullptr;
        switch (entry.kind) {
        case Kind::Separator:
            // `continue` also leaves the switch's shared ending, which would append an item that a
            // separator doesn't have.
            closeSection();
            continue;
        case Kind::Heading:
            // An action nobody defines: GTK shows the item disabled.
            item = g_menu_item_new(entry.title.c_str(), "app.heading");
            break;
        case Kind::Command:
            item = g_menu_item_new(literalMenuLabel(entry.title).c_str(), ("app." + entry.target).c_str());
            // The action has a key elsewhere in the menus; here the item shows none.
            g_menu_item_set_attribute(item, "accel", "s", "");
            break;
        case Kind::Preset: {
            if (!entry.enabled) {
                item = g_menu_item_new(literalMenuLabel(entry.title).c_str(), "app.heading");
                break;
            }
            item = g_menu_item_new(literalMenuLabel(entry.title).c_str(), nullptr);
            // The new variant is floating and the item takes it over in the next call, so it is
            // not released here and stays valid until the item is.
            GVariant* target = g_variant_new_string(entry.target.c_str());
            g_menu_item_set_action_and_target_value(item, "app.active-preset", target);
            if (entry.key) {
                const std::string accel = std::string("<Primary>") + *entry.key;
                g_menu_item_set_attribute(item, "accel", "s", accel.c_str());
                // Keys belong to an action together with its target, so each preset needs its
                // detailed name: the target My preset gives app.active-preset('My preset'). With
                // entry key 3, that name is bound to <Primary>3 and remembered for the next refill
                // to withdraw.
                gchar* detailed = g_action_print_detailed_name("app.active-preset", target);
                const char* accels[] = {accel.c_str(), nullptr};
                gtk_application_set_accels_for_action(application_, detailed, accels);
                keyedActions_.emplace_back(detailed);
                g_free(detailed);
            }
            break;
        }
        }
        g_menu_append_item(section, item);
        g_object_unref(item);
    }
    // The last section is added by hand because closeSection would start another one that nobody
    // releases.
    g_menu_append_section(presetsTopMenu_, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    // Stored before the tooltips are set, since they are worked out from `shownEntries_`.
    shownEntries_ = std::move(entries);
    setFullNameTooltips();
}

// Sets the tooltips at once for a menu filled before the window was known; later refills repeat
// it. No reference is taken, so the window must outlive those refills.
void MainMenu::showFullNamesIn(GtkWidget* window) {
    window_ = window;
    setFullNameTooltips();
}

// GMenu has no tooltips: the menu bar's items are found by their action target once GTK has built them.
void MainMenu::setFullNameTooltips() {
    if (!window_)
        return;
    // Keyed by action target, the one value a menu widget shares with its entry. A preset whose
    // title is just its full name between the two isolate characters gets no tooltip.
    std::map<std::string, std::string> tooltips;
    for (const PresetsMenuEntry& entry : shownEntries_)
        if (entry.kind == PresetsMenuEntry::Kind::Preset &&
            entry.title != "\u2068" + entry.target + "\u2069" && !entry.tooltip.empty())
            tooltips[entry.target] = entry.tooltip;
    struct Walk {
        const std::map<std::string, std::string>& tooltips;
        static void visit(GtkWidget* widget, gpointer data) {
            const auto* walk = static_cast<Walk*>(data);
            if (GTK_IS_MENU_ITEM(widget)) {
                if (GTK_IS_ACTIONABLE(widget)) {
                    const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(widget));
                    GVariant* target = gtk_actionable_get_action_target_value(GTK_ACTIONABLE(widget));
                    if (action && g_str_equal(action, "app.active-preset") && target &&
                        g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) {
                        // A preset not in the map has its tooltip set to null, which clears one
                        // left from when its name was shortened.
                        const auto found = walk->tooltips.find(g_variant_get_string(target, nullptr));
                        gtk_widget_set_tooltip_text(
                            widget, found != walk->tooltips.end() ? found->second.c_str() : nullptr);
                    }
                }
                // A submenu is attached to its item, not contained in it, so the container walk
                // below would miss it.
                if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
                    visit(submenu, data);
            }
            // forall also visits internal children, which foreach leaves out; a
            // GtkApplicationWindow holds its menu bar as one.
            if (GTK_IS_CONTAINER(widget))
                gtk_container_forall(GTK_CONTAINER(widget), visit, data);
        }
    } walk{tooltips};
    Walk::visit(window_, &walk);
}
