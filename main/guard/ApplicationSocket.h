#pragma once

#include <chrono>
#include <optional>

// The guard's end of the application's socket (GuardSocket.h), read word by word as it comes.
class ApplicationSocket {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Word { Beat, CleanQuit, Gone, Silence };

    explicit ApplicationSocket(int descriptor);

    // The application's next word, or Silence once `until` has come without one; without
    // `until` it waits for as long as the application is silent.
    Word next(std::optional<Clock::time_point> until);

    // What the last beat said; before the first one nothing is forced yet.
    bool fansForced() const { return fansForced_; }
    // When the application last beat, or when the guard started.
    Clock::time_point lastBeat() const { return lastBeat_; }

  private:
    // The words of one read: Gone at an unknown byte, else the first clean quit, else a beat.
    Word wordIn(const char* bytes, long count);

    int descriptor_;
    bool fansForced_ = false;
    Clock::time_point lastBeat_ = Clock::now();
};
