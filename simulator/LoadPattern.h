#pragma once

#include "transport/MachineFile.h"

#include <optional>
#include <string>

// The simulated CPU load over time: a constant percentage, or a slow wave between about
// 10 % and 90 % for demonstrations.
class LoadPattern {
  public:
    static LoadPattern constant(unsigned percent);
    static LoadPattern wave();
    // The file's own "option load", 20 % when it sets none.
    static LoadPattern of(const MachineFile& file);
    // "wave", or a whole number from 0 to 100; nothing for anything else.
    static std::optional<LoadPattern> parse(const std::string& text);

    // The load in percent at the given simulated time in seconds.
    double percentAt(double seconds) const;

  private:
    LoadPattern(bool wave, double percent) : wave_(wave), percent_(percent) {}

    bool wave_;
    double percent_;
};

// A whole number from 0 to 100 in plain decimal digits.
std::optional<unsigned> parseLoadPercent(const std::string& text);
