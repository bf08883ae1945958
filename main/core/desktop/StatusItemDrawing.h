#pragma once

#include <string>
#include <vector>

// A colour of the top-bar item: the panel's own text colour, or a fixed RGB.
struct StatusColour {
    bool isLabelColour = false;
    double red = 0;
    double green = 0;
    double blue = 0;

    static StatusColour label() { return StatusColour{.isLabelColour = true}; }
    bool operator==(const StatusColour&) const = default;
};

enum class StatusFont {
    singleLine,   // the panel's text size, regular
    twoLineUpper, // 9 points, medium
    twoLineLower, // 9 points, semibold
};

struct StatusRect {
    double x = 0;
    double y = 0; // from the bottom of the item, as the item's layout counts
    double width = 0;
    double height = 0;

    bool operator==(const StatusRect&) const = default;
};

struct StatusTextRun {
    std::string text{};
    StatusColour colour{};

    bool operator==(const StatusTextRun&) const = default;
};

struct StatusLabel {
    bool visible = false;
    std::vector<StatusTextRun> runs{};
    StatusFont font = StatusFont::singleLine;
    StatusRect frame{};

    bool operator==(const StatusLabel&) const = default;
};

struct StatusTextSize {
    double width = 0;
    double height = 0;
};

// Everything the top-bar item draws, in points of an item 22 points high.
struct StatusItemDrawing {
    static constexpr double itemHeight = 22;

    bool iconVisible = false;
    StatusRect iconFrame{4, 3, 16, 16};
    double iconPointSize = 12.5;
    StatusColour iconTint; // the label colour means no tint
    StatusLabel single;
    StatusLabel upper; // RPM row of the two-line display
    StatusLabel lower; // temperature row
    double length = 24;

    bool operator==(const StatusItemDrawing&) const = default;
};
