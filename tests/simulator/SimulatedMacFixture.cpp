/*
 * Drives a temporary machine file through three kinds of access: direct edits to its keys,
 * simulator runs that advance it, and engine runs that read it back as JSON. The file at path_ is
 * the only state they share, so each edit is parsed, changed and written back before the next
 * program runs. Readings come from a fresh engine run, so they reflect the file as it stands at
 * that call.
 */
#include "SimulatedMacFixture.h"

#include "EngineProcess.h"
#include "FanKeys.h"
#include "transport/MachineFile.h"

#include <algorithm>
#include <gtest/gtest.h>

SimulatedMacFixture::SimulatedMacFixture(const std::string& profile) : path_(folder_.file("machine.smc")) {
    writeText(path_, readText(std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/" + profile + ".smc"));
}

void SimulatedMacFixture::holdFans(Fans fans) {
    // For System only the number of entries matters; the speeds go unused.
    const std::vector<double> limits = fanField(fans == Fans::Maximum ? "max_rpm" : "min_rpm");
    for (size_t i = 0; i < limits.size(); ++i)
        if (fans == Fans::System) {
            std::optional<MachineFile> file = MachineFile::parse(text());
            ASSERT_TRUE(file);
            const std::string mode = fan_key("F%dMd", static_cast<int>(i));
            if (file->find(mode))
                file->setNumber(mode, 0);
            else if (file->find("FS! "))
                file->setNumber("FS! ", static_cast<unsigned>(*file->number("FS! ")) & ~(1u << i));
            writeText(path_, file->render());
        } else {
            holdFan(static_cast<int>(i), limits[i]);
        }
}

void SimulatedMacFixture::holdFan(int index, double rpm) {
    std::optional<MachineFile> file = MachineFile::parse(text());
    ASSERT_TRUE(file);
    const std::string mode = fan_key("F%dMd", index);
    if (file->find(mode))
        file->setNumber(mode, 1);
    else
        file->setNumber("FS! ", static_cast<unsigned>(*file->number("FS! ")) | (1u << index));
    file->setNumber("Ftst", 1);
    ASSERT_TRUE(file->setNumber(fan_key("F%dTg", index), rpm));
    writeText(path_, file->render());
}

void SimulatedMacFixture::step(double seconds, std::optional<unsigned> load) {
    std::vector<std::string> arguments{"step", path_, std::to_string(seconds)};
    if (load) {
        arguments.push_back("--load");
        arguments.push_back(std::to_string(*load));
    }
    const SimulatorRun run = runSimulator(arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
}

nlohmann::json SimulatedMacFixture::report() const {
    const EngineRun run = run_engine({"--json"}, EngineOptions{path_, std::nullopt});
    // With exceptions off, bad output yields a discarded value; is_object() must be tested first,
    // so that the check fails and prints the output.
    nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_TRUE(report.is_object() && report["smc_connected"] == true) << run.out;
    return report;
}

double SimulatedMacFixture::cpuCelsius() const {
    // The named copy keeps the sensors alive throughout the loop.
    const nlohmann::json now = report();
    for (const auto& sensor : now["sensors"])
        if (sensor["key"] == "TC_AVG")
            return sensor["celsius"];
    return hottestCpuCelsius();
}

double SimulatedMacFixture::hottestCpuCelsius() const {
    // Returned unchanged when no sensor is in the CPU group.
    double hottest = -1000;
    const nlohmann::json now = report();
    for (const auto& sensor : now["sensors"])
        if (sensor["group"] == "CPU")
            hottest = std::max(hottest, sensor["celsius"].get<double>());
    return hottest;
}

std::vector<double> SimulatedMacFixture::fanSpeeds() const {
    return fanField("actual_rpm");
}

std::vector<double> SimulatedMacFixture::fanField(const char* field) const {
    std::vector<double> values;
    const nlohmann::json now = report();
    for (const auto& fan : now["fans"])
        values.push_back(fan[field]);
    return values;
}

SimulatorRun runSimulator(const std::vector<std::string>& arguments) {
    const EngineRun run = run_engine(arguments, EngineOptions{std::nullopt, std::nullopt, SIMULATOR_PATH});
    return {run.exitStatus, run.err};
}
