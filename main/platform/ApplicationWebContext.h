#pragma once

#include <webkit2/webkit2.h>

// The one WebKit context of the application, shared by its web views (the dashboard and the
// manual): the default context's data folders, with each web process measuring its own memory
// every few minutes instead of every 30 seconds. That measurement walks all the process's
// mappings and was most of what the dashboard's process did while the window was hidden.
WebKitWebContext* applicationWebContext();
