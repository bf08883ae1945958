#pragma once

#include "support/MainThread.h"

#include <glib.h>

// Runs tasks on a GLib main context, by default the one the application's main loop runs.
class GLibMainThread : public MainThread {
  public:
    explicit GLibMainThread(GMainContext* context = nullptr);
    ~GLibMainThread() override;
    GLibMainThread(const GLibMainThread&) = delete;
    GLibMainThread& operator=(const GLibMainThread&) = delete;

    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;

  private:
    void attach(GSource* source, Task task);

    GMainContext* context_;
};
