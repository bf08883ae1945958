/*
 * Waits on the descriptor with poll, then turns whatever one read returns into a single word.
 * Beats also update the forced flag and the beat time, from which the caller can work out its next
 * deadline.
 */
#include "ApplicationSocket.h"

#include "GuardSocket.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

ApplicationSocket::ApplicationSocket(int descriptor) : descriptor_(descriptor) {}

ApplicationSocket::Word ApplicationSocket::next(std::optional<Clock::time_point> until) {
    for (;;) {
        int timeoutMs = -1;
        if (until) {
            // Rounded up, since 0.4 ms cut to 0 would report Silence before the deadline. A
            // deadline already past becomes 0, which still picks up bytes that are waiting.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        pollfd watched{descriptor_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Word::Gone;
        if (ready == 0)
            return Word::Silence;
        char bytes[64];
        const ssize_t count = ::recv(descriptor_, bytes, sizeof(bytes), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return Word::Gone;
        return wordIn(bytes, count);
    }
}

ApplicationSocket::Word ApplicationSocket::wordIn(const char* bytes, long count) {
    // One read may hold several beats, and the last one decides: "fn" leaves fansForced_ false.
    for (long i = 0; i < count; ++i) {
        if (bytes[i] == kGuardCleanQuit)
            return Word::CleanQuit;
        if (bytes[i] != kGuardBeatFansForced && bytes[i] != kGuardBeatNothingForced)
            return Word::Gone;
        fansForced_ = bytes[i] == kGuardBeatFansForced;
    }
    lastBeat_ = Clock::now();
    return Word::Beat;
}
