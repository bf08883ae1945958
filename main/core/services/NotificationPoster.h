#pragma once

#include <string>

// Shows one desktop notification; the desktop adapter comes with the application shell.
class NotificationPoster {
  public:
    virtual ~NotificationPoster() = default;
    virtual void postNotification(const std::string& title, const std::string& body) = 0;
};
