#include "support/GLibMainThread.h"

#include <utility>

namespace {

gboolean runOnce(gpointer data) {
    (*static_cast<MainThread::Task*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) {
    delete static_cast<MainThread::Task*>(data);
}

} // namespace

GLibMainThread::GLibMainThread(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())) {}

GLibMainThread::~GLibMainThread() {
    g_main_context_unref(context_);
}

// An idle source rather than g_main_context_invoke: invoke runs the task at once when the
// caller already owns the context, and callers count on the task running later.
void GLibMainThread::post(Task task) {
    attach(g_idle_source_new(), std::move(task));
}

void GLibMainThread::postAfter(std::chrono::milliseconds delay, Task task) {
    const auto milliseconds = delay.count() < 0 ? 0 : static_cast<guint>(delay.count());
    attach(g_timeout_source_new(milliseconds), std::move(task));
}

void GLibMainThread::attach(GSource* source, Task task) {
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runOnce, new Task(std::move(task)), deleteTask);
    g_source_attach(source, context_);
    g_source_unref(source);
}
