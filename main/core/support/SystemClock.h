/*
 * Implements Clock with the standard library's system and steady clocks.
 */
#pragma once

#include "support/Clock.h"

class SystemClock : public Clock {
  public:
    double secondsSinceEpoch() const override;
    double monotonicSeconds() const override;
};
