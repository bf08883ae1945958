#pragma once

#include "services/UrlOpener.h"

#include <string>
#include <vector>

// A browser that only notes the addresses it was asked to open.
struct RecordingBrowser : UrlOpener {
    std::vector<std::string> opened;

    void openUrl(const std::string& address) override { opened.push_back(address); }
};
