// Times one half-second step of the simulated Mac's physics on the shipped Intel MacBook Pro:
// the physics alone, and the whole step as `ventrix-simulator run` takes it twice a second
// (lock, read, parse, physics, write the file anew, rename). Goal: well under a millisecond.
//
// Usage: BUILD/bin/simulator_step_bench [--benchmark_repetitions=N]

#include "LoadPattern.h"
#include "MachineFileStep.h"
#include "SimulatedMac.h"
#include "TempFolder.h"

#include <benchmark/benchmark.h>

namespace {

const std::string kProfile = std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-macbook-pro.smc";

void PhysicsStep(benchmark::State& state) {
    MachineFile file = *MachineFile::parse(readText(kProfile));
    double time = 0;
    for (auto _ : state) {
        SimulatedMac mac(file, time);
        mac.advance(0.5, LoadPattern::wave());
        mac.writeTo(file);
        time = mac.time();
    }
}
BENCHMARK(PhysicsStep);

void MachineFileStep(benchmark::State& state) {
    TempFolder folder;
    const std::string path = folder.file("machine.smc");
    writeText(path, readText(kProfile));
    double time = 0;
    for (auto _ : state) {
        if (!advanceMachineFile(path, time, 0.5, LoadPattern::wave()))
            state.SkipWithError("step failed");
        time += 0.5;
    }
}
BENCHMARK(MachineFileStep);

} // namespace

BENCHMARK_MAIN();
