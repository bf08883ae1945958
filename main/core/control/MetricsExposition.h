#pragma once

#include "control/StateSnapshot.h"
#include "fanwarden/CountedEngine.h"

#include <cstdint>
#include <string>

// What the metrics count since the application started.
struct MetricsCounters {
    std::uint64_t polls = 0;
    EngineRunCounts engine;
};

// One poll's state in the Prometheus text exposition format (version 0.0.4), for
// node_exporter's textfile collector: every family with its HELP and TYPE lines.
std::string renderMetrics(const StateSnapshot& snapshot, const MetricsCounters& counters,
                          double pollTimestampSeconds);

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string escapeLabelValue(const std::string& value);
