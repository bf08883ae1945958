#pragma once

#include "services/AlertPresenter.h"

#include <vector>

// Alerts that are answered at once with a chosen button and remembered.
struct RecordingAlerts : AlertPresenter {
    std::vector<AlertContent> shown;
    int answer = 0;

    int runAlert(const AlertContent& alert) override {
        shown.push_back(alert);
        return answer;
    }
};
