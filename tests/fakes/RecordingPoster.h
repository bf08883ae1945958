#pragma once

#include "services/NotificationPoster.h"

#include <mutex>
#include <string>
#include <vector>

// Keeps every notification instead of showing it. Posts may come from the bridge's queue.
class RecordingPoster : public NotificationPoster {
  public:
    struct Posted {
        std::string title;
        std::string body;
        bool operator==(const Posted&) const = default;
    };

    void postNotification(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({title, body});
    }

    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    // The titles posted so far, emptying the record.
    std::vector<std::string> takeTitles() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> titles;
        for (const Posted& post : posted_)
            titles.push_back(post.title);
        posted_.clear();
        return titles;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
};
