// The simulator and the engine on one machine file at the same time.
#include "EngineProcess.h"
#include "SimulatedMacFixture.h"
#include "VentrixProcess.h"
#include "transport/MachineFile.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Concurrency, EngineRunsBesideTheSimulatorLoseNothingAndSeeWholeSteps) {
    SimulatedMacFixture mac("intel-macbook-pro");
    const size_t sensorCount = mac.report()["sensors"].size();

    // The real-time loop and back-to-back steps of an hour, each a long read-modify-write,
    // keep the file busy.
    VentrixProcess run(SIMULATOR_PATH, {"run", mac.path(), "--load", "wave"}, {});
    std::atomic<bool> done = false;
    std::thread stepper([&] {
        while (!done)
            runSimulator({"step", mac.path(), "3600", "--load", "100"});
    });

    for (int i = 0; i < 40; ++i) {
        const std::string rpm = std::to_string(2200 + 75 * i);
        const int fan = i % 2;
        const EngineRun write =
            run_engine({"--set-constant", std::to_string(fan), rpm}, EngineOptions{mac.path(), std::nullopt});
        ASSERT_NE(write.out.find("\"ok\": true"), std::string::npos) << write.out;

        const nlohmann::json report = mac.report();
        ASSERT_EQ(report["fan_count"], 2);
        ASSERT_EQ(report["sensors"].size(), sensorCount);
        // The write survived every step taken since.
        EXPECT_EQ(report["fans"][fan]["target_rpm"], std::stoi(rpm));
        EXPECT_EQ(report["fans"][fan]["mode"], "Constant");
        ASSERT_TRUE(MachineFile::parse(mac.text())) << mac.text();
    }
    done = true;
    stepper.join();
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitForExit(10s), 0);
}

} // namespace
