/*
 * Doubles each underscore so GTK shows it literally: "fan_1" becomes "fan__1".
 */
#include "MenuLabel.h"

std::string literalMenuLabel(const std::string& title) {
    std::string label;
    label.reserve(title.size());
    for (char c : title) {
        label += c;
        if (c == '_')
            label += '_';
    }
    return label;
}
