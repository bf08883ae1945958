#pragma once

#include "control/SMCEngineBridge.h"
#include "control/StateSnapshot.h"

// The status item in the desktop's top bar, told about every snapshot.
class StatusItem {
  public:
    virtual ~StatusItem() = default;
    // Main thread, after every snapshot.
    virtual void update(const StateSnapshot& snapshot, const PublishedSettings& published) = 0;
};
