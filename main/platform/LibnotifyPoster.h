#pragma once

#include "services/NotificationPoster.h"
#include "support/SerialQueue.h"

// Desktop notifications through the session's notification service, as "Ventrix". Each post
// is a blocking D-Bus call, so posts run in order on a thread of their own: a slow or missing
// notification service holds up neither the main thread nor the control loop.
class LibnotifyPoster : public NotificationPoster {
  public:
    LibnotifyPoster();
    void postNotification(const std::string& title, const std::string& body) override;

  private:
    SerialQueue posting_{"com.halvane.Ventrix.notifications"};
};
