#pragma once

#include <string>

// How one temperature key of the simulated Mac moves. CPU cores heat with the load and
// cool with the airflow; every other sensor follows a share of the cores' rise over the
// ambient air, with its own lag; the ambient sensor stays where it is.
struct SensorRole {
    enum class Kind { Core, Follower, Ambient };

    Kind kind;
    // Of the cores' rise above ambient, for followers.
    double share;
    // First-order time constant, before the slower cooling of a fanless Mac.
    double lagSeconds;
    // A fixed difference of its own, so that sensors of one kind do not read alike.
    double offsetCelsius;

    // By the key's name: the sensor catalogue's cores, then the usual SMC naming.
    static SensorRole of(const std::string& key);
};
