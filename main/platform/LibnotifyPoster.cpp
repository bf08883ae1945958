#include "LibnotifyPoster.h"

#include <libnotify/notify.h>

LibnotifyPoster::LibnotifyPoster() {
    // Only records the name; the service is first contacted by a post.
    notify_init("Ventrix");
}

void LibnotifyPoster::postNotification(const std::string& title, const std::string& body) {
    posting_.async([title, body] {
        // The application's icon by its installed name, as the desktop entry names it.
        NotifyNotification* notification =
            notify_notification_new(title.c_str(), body.c_str(), "com.halvane.Ventrix");
        notify_notification_set_hint(notification, "sound-name", g_variant_new_string("message-new-instant"));
        notify_notification_show(notification, nullptr);
        g_object_unref(notification);
    });
}
