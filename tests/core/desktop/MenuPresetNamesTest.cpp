/*
 * Checks how user-typed preset names become menu entries. A name is cleaned, shortened and wrapped
 * for display, while the untouched name stays behind as the action's target, so a name the action
 * cannot carry is listed but disabled. The list itself is cut to a fixed length, with the active
 * preset added if the cut dropped it, and the menu-bar model puts these pieces together with
 * built-ins, shortcut keys and commands.
 */
#include "desktop/MenuPresetNames.h"
#include "desktop/PresetsMenuModel.h"

#include <gtest/gtest.h>

namespace {

// U+2068 opens a directional isolate and U+2069 closes it, so direction marks inside a name cannot
// reorder the text around it.
std::string isolated(const std::string& text) {
    return "\u2068" + text + "\u2069";
}

// NUL becomes its visible symbol U+2400, while other control characters and each invalid byte
// become U+FFFD. Forty characters fit; the forty-first is replaced by an ellipsis.
TEST(MenuPresetNames, ATitleShowsTheNameAsTypedAndConfinesIt) {
    const struct {
        std::string name;
        std::string title;
    } cases[] = {
        {"my_preset", isolated("my_preset")},
        {"\u202Eevil", isolated("\u202Eevil")}, // the override ends with the isolate
        {std::string("a\0b", 3), isolated("a\u2400b")},
        {"line\nbreak\ttab", isolated("line\uFFFDbreak\uFFFDtab")},
        {"bad \xFF\xFE utf8", isolated("bad \uFFFD\uFFFD utf8")},
        {std::string(40, 'x'), isolated(std::string(40, 'x'))},
        {std::string(41, 'x'), isolated(std::string(40, 'x') + "\u2026")},
        {std::string(41, '\0'), isolated([] {
             // Appended in a loop because the symbol takes three bytes in UTF-8 and the fill
             // constructor repeats a single char.
             std::string nuls;
             for (int i = 0; i < 40; ++i)
                 nuls += "\u2400";
             return nuls + "\u2026";
         }())},
        // Characters, not bytes, are counted.
        {[] {
             // Each "é" is two bytes, so a limit counted in bytes would stop after 20 of them.
             std::string text;
             for (int i = 0; i < 50; ++i)
                 text += "é";
             return text;
         }(),
         isolated([] {
             std::string text;
             for (int i = 0; i < 40; ++i)
                 text += "é";
             return text + "\u2026";
         }())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuPresetTitle(c.name), c.title);
    }
    const std::string huge(10 * 1024 * 1024, 'y');
    EXPECT_EQ(menuPresetTitle(huge), isolated(std::string(40, 'y') + "\u2026"));
    // The tooltip has its own, larger limit of 1000 characters.
    EXPECT_EQ(presetTooltip(huge), isolated(std::string(1000, 'y') + "\u2026"));
}

// A direction override is valid text and may be selected. An embedded NUL or an invalid byte rules
// a name out, even though its title can be shown.
TEST(MenuPresetNames, OnlyNamesAStringActionCanCarryAreSelectable) {
    EXPECT_TRUE(isMenuSelectable("my_preset \u202E"));
    EXPECT_FALSE(isMenuSelectable(std::string("a\0b", 3)));
    EXPECT_FALSE(isMenuSelectable("bad \xFF"));
}

TEST(MenuPresetNames, AMenuListsTheFirstPresetsAndTheActiveOneBeyondThem) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        names.push_back("p" + std::to_string(1000 + i));
    const std::vector<std::string> first(names.begin(), names.begin() + 30);
    EXPECT_EQ(menuPresetNames(names, "Automatic"), first);
    // "p1010" is at index 10, already among the first 30, so it is not listed twice. "p1099" below
    // is at index 99 and is appended as entry 31.
    EXPECT_EQ(menuPresetNames(names, "p1010"), first);
    auto withActive = first;
    withActive.push_back("p1099");
    EXPECT_EQ(menuPresetNames(names, "p1099"), withActive);
    // The given order is kept, not sorted.
    EXPECT_EQ(menuPresetNames({"b", "a"}, "a"), (std::vector<std::string>{"b", "a"}));
}

TEST(PresetsMenuModel, TheMenuBarListsAsManyAsAMenuHoldsWithKeysAndFullNames) {
    std::vector<std::string> names = {"my_preset", std::string(50, 'L'), std::string("n\0l", 3)};
    for (int i = 0; i < 40; ++i)
        names.push_back("q" + std::to_string(10 + i));
    // "q49" is the last of 43 names, so it lies beyond the first 30 and lands at index 35, after
    // the presets at 5 to 34.
    const auto entries = presetsMenuEntries(names, "q49", false);
    using Kind = PresetsMenuEntry::Kind;
    // Built-ins, separator, heading, 30 presets and the active one, the whole list, separator, 3 commands.
    ASSERT_EQ(entries.size(), 3u + 2 + 31 + 1 + 1 + 3);
    EXPECT_EQ(entries[5].title, isolated("my_preset"));
    EXPECT_EQ(entries[5].target, "my_preset");
    EXPECT_EQ(entries[5].key, '4');
    EXPECT_EQ(entries[6].title, isolated(std::string(40, 'L') + "\u2026"));
    EXPECT_EQ(entries[6].tooltip, isolated(std::string(50, 'L')));
    // The name with the embedded NUL is listed but cannot be chosen.
    EXPECT_FALSE(entries[7].enabled);
    // Keys start at '4' on entry 5, so entry 11 would need 10, which is not a single digit.
    EXPECT_EQ(entries[11].key, std::nullopt);
    EXPECT_EQ(entries[35].target, "q49");
    EXPECT_EQ(entries[36].kind, Kind::Command);
    EXPECT_EQ(entries[36].title, "All 43 Custom Presets...");
    EXPECT_EQ(entries[36].target, "show-window");
}

} // namespace
