#pragma once

#include "services/UrlOpener.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// The user manual in a web view: one page compiled into the program that loads nothing from
// anywhere. Links to the web open in the browser. Made once; closing only hides it, so the
// manual keeps its scroll position.
class HelpWindowController {
  public:
    explicit HelpWindowController(UrlOpener& browser);

    static HelpWindowController& shared();

    // Shows the window and brings it to the front.
    void show();

    GtkWindow* window() const { return window_; }
    WebKitWebView* webView() const { return webView_; }

  private:
    static gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, HelpWindowController* self);

    UrlOpener& browser_;
    GtkWindow* window_;
    WebKitWebView* webView_;
};
