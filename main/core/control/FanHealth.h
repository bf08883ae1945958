#pragma once

#include <string>

// What a poll concluded about one fan beyond its readings.
enum class FanHealth {
    ok,
    stalled, // not turning while it should
    foreign, // another program drives it
};

// "ok", "stalled" or "foreign": the snapshot's and the metrics' spelling.
inline const char* fanHealthName(FanHealth health) {
    switch (health) {
    case FanHealth::stalled:
        return "stalled";
    case FanHealth::foreign:
        return "foreign";
    case FanHealth::ok:
        break;
    }
    return "ok";
}
