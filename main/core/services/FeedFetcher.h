#pragma once

#include <functional>
#include <optional>
#include <string>

// What one GET of the version feed brought back.
struct FeedReply {
    // Set when no HTTP answer arrived: the reason, readable by the user.
    std::optional<std::string> transportError;
    unsigned status = 0;
    std::string body;
};

// Fetches the version feed without blocking the caller.
class FeedFetcher {
  public:
    using Completion = std::function<void(const FeedReply&)>;

    virtual ~FeedFetcher() = default;
    // One fresh GET (never served from a cache); the completion runs later on the main thread.
    virtual void fetch(const std::string& address, Completion completion) = 0;
};
