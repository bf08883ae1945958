#pragma once

#include <gio/gio.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// org.freedesktop.Notifications on the session bus, or on the bus at `busAddress`, recording
// what it is asked to show. Serves from a thread of its own, so the test can wait on the main
// thread.
class FakeNotificationService {
  public:
    struct Notification {
        std::string appName;
        std::string appIcon;
        std::string summary;
        std::string body;
    };

    explicit FakeNotificationService(std::string busAddress = "");
    ~FakeNotificationService();
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    // True once the bus name is ours.
    bool isServing() const;
    std::vector<Notification> received() const;

  private:
    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    void serve();
    GDBusConnection* connect() const;

    std::string busAddress_;
    GMainContext* context_;
    GMainLoop* loop_;
    mutable std::mutex mutex_;
    std::vector<Notification> received_;
    bool serving_ = false;
    std::thread thread_;
};
