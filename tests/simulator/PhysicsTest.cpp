// The simulated Macs' physics, measured the way the control loop sees it: ventrix-simulator
// steps a copy of a shipped profile and fanwarden reads it.
#include "SimulatedMacFixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using Fans = SimulatedMacFixture::Fans;

const char* const kProfilesWithFans[] = {"intel-macbook-pro", "apple-silicon-macbook-pro", "intel-imac"};

std::string fansName(Fans fans) {
    return fans == Fans::System    ? "system control"
           : fans == Fans::Minimum ? "fans at minimum"
                                   : "fans at maximum";
}

TEST(Physics, TemperaturesFollowTheLoadAndTheAirflow) {
    enum class Reading { CpuAverage, HottestCpu };
    struct Scenario {
        unsigned load;
        Fans fans;
        double seconds;
        Reading reading;
        double atLeast;
        double below;
    } scenarios[] = {
        // Idle under the SMC's own control: a cool, quiet Mac.
        {0, Fans::System, 600, Reading::CpuAverage, 40, 60},
        // Full load with the fans held low overheats within two minutes: the failsafe's case.
        {100, Fans::Minimum, 120, Reading::HottestCpu, 96, 200},
        // Full load at full airflow stays clear of it.
        {100, Fans::Maximum, 600, Reading::HottestCpu, 0, 92},
    };
    for (const char* profile : kProfilesWithFans)
        for (const Scenario& scenario : scenarios) {
            SCOPED_TRACE(std::string(profile) + ", load " + std::to_string(scenario.load) + ", " +
                         fansName(scenario.fans));
            SimulatedMacFixture mac(profile);
            mac.holdFans(scenario.fans);
            mac.step(scenario.seconds, scenario.load);
            const double celsius =
                scenario.reading == Reading::CpuAverage ? mac.cpuCelsius() : mac.hottestCpuCelsius();
            EXPECT_GE(celsius, scenario.atLeast);
            EXPECT_LT(celsius, scenario.below);
        }
}

TEST(Physics, FullBlastRunsCoolerThanSystemControl) {
    for (const char* profile : kProfilesWithFans) {
        SCOPED_TRACE(profile);
        SimulatedMacFixture system(profile);
        SimulatedMacFixture fullBlast(profile);
        fullBlast.holdFans(Fans::Maximum);
        system.step(600, 60);
        fullBlast.step(600, 60);
        EXPECT_GE(system.cpuCelsius() - fullBlast.cpuCelsius(), 8.0);
        // The SMC's controller has sped its fans up, but not to the maximum.
        const std::vector<double> speeds = system.fanSpeeds();
        const std::vector<double> minimum = system.fanField("min_rpm");
        const std::vector<double> maximum = system.fanField("max_rpm");
        for (size_t i = 0; i < speeds.size(); ++i) {
            EXPECT_GT(speeds[i], minimum[i] * 1.1) << "fan " << i;
            EXPECT_LT(speeds[i], maximum[i] * 0.9) << "fan " << i;
        }
    }
}

TEST(Physics, FansReachAWrittenTargetWithinFiveSeconds) {
    for (const char* profile : kProfilesWithFans) {
        SimulatedMacFixture mac(profile);
        // A cool Mac under system control idles its fans at their minimum.
        mac.step(300, 0);
        const std::vector<double> minimum = mac.fanField("min_rpm");
        const std::vector<double> maximum = mac.fanField("max_rpm");
        for (size_t i = 0; i < minimum.size(); ++i)
            EXPECT_NEAR(mac.fanSpeeds()[i], minimum[i], minimum[i] * 0.02) << profile << " fan " << i;

        for (const double share : {1.0, 0.0, 0.5}) {
            SCOPED_TRACE(std::string(profile) + ", " + std::to_string(share) + " of the range");
            std::vector<double> targets;
            for (size_t i = 0; i < minimum.size(); ++i) {
                targets.push_back(std::round(minimum[i] + share * (maximum[i] - minimum[i])));
                mac.holdFan(static_cast<int>(i), targets[i]);
            }
            mac.step(5, 100);
            const std::vector<double> speeds = mac.fanSpeeds();
            for (size_t i = 0; i < speeds.size(); ++i)
                EXPECT_NEAR(speeds[i], targets[i], targets[i] * 0.02) << "fan " << i;
        }
    }
}

// Under system control the SMC writes the target it drives a fan to, as a real one does: a fan handed
// back after "Full Blast" no longer reads as held at its maximum. A forced fan's target stays as written.
TEST(Physics, TheSystemWritesTheTargetOfTheFansItDrives) {
    for (const char* profile : kProfilesWithFans) {
        SCOPED_TRACE(profile);
        SimulatedMacFixture mac(profile);
        const std::vector<double> minimum = mac.fanField("min_rpm");
        const std::vector<double> maximum = mac.fanField("max_rpm");
        mac.holdFans(Fans::Maximum);
        mac.step(300, 0);
        EXPECT_EQ(mac.fanField("target_rpm"), maximum);

        // Handed back on a cool Mac: the SMC aims at the minimum while the fan is still on its way down.
        mac.holdFans(Fans::System);
        mac.step(1, 0);
        EXPECT_EQ(mac.fanField("target_rpm"), minimum);
        for (size_t i = 0; i < minimum.size(); ++i)
            EXPECT_GT(mac.fanSpeeds()[i], minimum[i] * 1.1) << "fan " << i;

        // Hot, it speeds the fans up, to the target it writes.
        mac.step(600, 100);
        const std::vector<double> targets = mac.fanField("target_rpm");
        const std::vector<double> speeds = mac.fanSpeeds();
        for (size_t i = 0; i < targets.size(); ++i) {
            EXPECT_GT(targets[i], minimum[i] * 1.1) << "fan " << i;
            EXPECT_LE(targets[i], maximum[i]) << "fan " << i;
            EXPECT_EQ(targets[i], std::round(targets[i])) << "fan " << i;
            EXPECT_NEAR(speeds[i], targets[i], targets[i] * 0.01) << "fan " << i;
        }
    }
}

// The share of the way to its settled temperature that the CPU covers in its first 20 s at a load.
double shareOfTheWayIn20Seconds(SimulatedMacFixture& mac, unsigned load) {
    const double start = mac.cpuCelsius();
    mac.step(20, load);
    const double early = mac.cpuCelsius();
    mac.step(900, load);
    return (early - start) / (mac.cpuCelsius() - start);
}

TEST(Physics, FanlessMacHeatsAndCoolsMoreSlowly) {
    SimulatedMacFixture air("apple-silicon-macbook-air");
    SimulatedMacFixture pro("apple-silicon-macbook-pro");
    pro.holdFans(Fans::Minimum);
    for (const unsigned load : {100u, 0u}) {
        SCOPED_TRACE(load);
        const double airShare = shareOfTheWayIn20Seconds(air, load);
        const double proShare = shareOfTheWayIn20Seconds(pro, load);
        EXPECT_GT(airShare, 0.2);
        EXPECT_LT(airShare, 0.8);
        EXPECT_GT(proShare, 0.85);
    }
    EXPECT_GT(air.cpuCelsius(), 40.0);
    EXPECT_LT(air.cpuCelsius(), 60.0);
}

TEST(Physics, SensorsAroundTheCpuFollowItsHeat) {
    // GPU and proximity sensors stay near the cores, palm rest and battery well below,
    // the ambient air where it was.
    SimulatedMacFixture mac("intel-macbook-pro");
    mac.step(600, 100);
    std::map<std::string, double> celsius;
    const nlohmann::json report = mac.report();
    for (const auto& sensor : report["sensors"])
        celsius[sensor["key"]] = sensor["celsius"];
    const double cpu = celsius["TC_AVG"];
    for (const char* near : {"TC0P", "TG0D", "TG0P"}) {
        EXPECT_LT(celsius[near], cpu) << near;
        EXPECT_GT(celsius[near], cpu - 20) << near;
    }
    for (const char* far : {"Ts0P", "TB0T"}) {
        EXPECT_LT(celsius[far], cpu - 30) << far;
        EXPECT_GT(celsius[far], celsius["TA0P"]) << far;
    }
    EXPECT_DOUBLE_EQ(celsius["TA0P"], 27.8);
}

} // namespace
