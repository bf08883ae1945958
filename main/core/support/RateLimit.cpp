/*
 * Keeps the times of allowed calls in a sliding window and refuses a call while the window already
 * holds the permitted number.
 */
#include "support/RateLimit.h"

RateLimit::RateLimit(const Clock& clock, std::size_t count, double windowSeconds)
    : clock_(clock), count_(count), windowSeconds_(windowSeconds) {}

bool RateLimit::tryAcquire() {
    const double now = clock_.monotonicSeconds();
    while (!recent_.empty() && now - recent_.front() >= windowSeconds_)
        recent_.pop_front();
    if (recent_.size() >= count_)
        return false;
    recent_.push_back(now);
    return true;
}
