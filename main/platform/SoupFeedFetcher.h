#pragma once

#include "services/FeedFetcher.h"

#include <cstddef>
#include <libsoup/soup.h>

// Fetches the version feed with libsoup on the main loop. Only https addresses are fetched,
// redirects are not followed and nothing is cached, so what the user is offered comes from
// the configured feed and nowhere else. A fetch is bounded in time and in the body it keeps.
class SoupFeedFetcher : public FeedFetcher {
  public:
    struct Options {
        // Longest wait for any one step of the exchange.
        unsigned timeoutSeconds = 12;
        // Lets tests serve the feed from a plain-http server on 127.0.0.1 or ::1. The
        // application never sets it, and no address a feed hands out can turn it on.
        bool permitPlainHttpToLoopbackForTests = false;
        // A whole fetch ends by then, however slowly a server keeps sending.
        unsigned deadlineSeconds = 30;
        // A feed is a few hundred bytes; a larger body is an unexpected answer, read no further.
        size_t maxBodyBytes = 1024 * 1024;
    };

    explicit SoupFeedFetcher(Options options);
    ~SoupFeedFetcher() override;
    SoupFeedFetcher(const SoupFeedFetcher&) = delete;
    SoupFeedFetcher& operator=(const SoupFeedFetcher&) = delete;

    void fetch(const std::string& address, Completion completion) override;

  private:
    bool isPermitted(GUri* uri) const;

    Options options_;
    SoupSession* session_;
    // Cancels whatever is still in flight when the fetcher goes away.
    GCancellable* cancellable_;
};
