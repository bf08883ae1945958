#pragma once

#include <string>
#include <vector>

// What a modal alert says and offers; the first button is the default one.
struct AlertContent {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
};

// Runs modal alerts; main thread only.
class AlertPresenter {
  public:
    static constexpr int kDismissed = -1;

    virtual ~AlertPresenter() = default;
    // Brings the application to the front, runs the alert and returns the index of the button
    // chosen, or kDismissed when the alert was closed another way.
    virtual int runAlert(const AlertContent& alert) = 0;
};
