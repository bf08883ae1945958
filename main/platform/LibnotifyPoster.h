#pragma once

#include "NotificationPoster.h"

// Desktop notifications through the session's notification service, as "Ventrix".
// Posting blocks only the calling thread (the bridge queue); without a notification
// service the post simply fails and nothing is shown.
class LibnotifyPoster : public NotificationPoster {
  public:
    LibnotifyPoster();
    void postNotification(const std::string& title, const std::string& body) override;
};
