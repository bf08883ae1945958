#pragma once

#include "SMCEngineBridge.h"
#include "StateSnapshot.h"

class StatusItem {
  public:
    virtual ~StatusItem() = default;
    // Main thread, after every snapshot.
    virtual void update(const StateSnapshot& snapshot, const PublishedSettings& published) = 0;
};
