#pragma once

#include <webkit2/webkit2.h>

// The one WebKit context of the application, shared by its web views (the dashboard and the
// manual): the default context's data folders, with each web process measuring its own memory
// every few minutes instead of every 30 seconds. That measurement walks all the process's
// mappings and was most of what the dashboard's process did while the window was hidden.
//
// A new reference, for the caller to give to its view and drop: the context lives while a view
// holds it, so once the last view is gone WebKit ends its web and network processes, and the
// next view gets a new context on the same folders.
WebKitWebContext* applicationWebContext();
