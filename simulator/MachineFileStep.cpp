#include "MachineFileStep.h"

#include "FanKeys.h"
#include "SimulatedHwmon.h"
#include "SimulatedMac.h"
#include "transport/LockedMachineFile.h"

#include <fstream>
#include <iterator>

namespace {

std::string wholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

bool advanceMachineFile(const std::string& path, double startTime, double seconds,
                        const std::optional<LoadPattern>& load) {
    const std::unique_ptr<LockedMachineFile> machine = LockedMachineFile::open(path);
    if (!machine)
        return false;
    SimulatedMac mac(machine->file(), startTime);
    // Read under the lock, so the text is the one just parsed.
    std::vector<SimulatedHwmonChannel> hwmon = hwmonChannelsOf(wholeFile(path));
    const std::string tree = hwmonTreeOf(path);
    readHwmonTree(tree, hwmon);
    for (size_t i = 0; i < hwmon.size(); ++i)
        mac.addOutsideSensor(std::to_string(i), hwmon[i].physics(), hwmon[i].celsius);
    mac.advance(seconds, load.value_or(LoadPattern::of(machine->file())));
    mac.writeTo(machine->file());
    for (size_t i = 0; i < hwmon.size(); ++i)
        hwmon[i].celsius = mac.outsideSensorCelsius(std::to_string(i));
    // A tree that cannot be written leaves the kernel's sensors where they were; the SMC moves on.
    if (!hwmon.empty())
        writeHwmonTree(tree, hwmon);
    return machine->save(LockedMachineFile::Flush::Lazily);
}

bool setMachineFileLoad(const std::string& path, unsigned percent) {
    const std::unique_ptr<LockedMachineFile> machine = LockedMachineFile::open(path);
    if (!machine)
        return false;
    machine->file().setLoad(percent);
    return machine->save();
}

StallResult setMachineFileStall(const std::string& path, unsigned fanIndex, bool stalled) {
    const std::unique_ptr<LockedMachineFile> machine = LockedMachineFile::open(path);
    if (!machine)
        return StallResult::unusable;
    // Fans count from 0: with a count of 2, indexes 0 and 1 can be stalled, while 2 returns
    // noSuchFan and leaves the file unsaved.
    const int fans = fan_count_from(machine->file().number("FNum").value_or(0.0));
    // Taking a fan off the list always works, so a list written by hand can be cleaned up.
    if (stalled && fanIndex >= static_cast<unsigned>(fans))
        return StallResult::noSuchFan;
    machine->file().setStalled(fanIndex, stalled);
    return machine->save() ? StallResult::done : StallResult::unusable;
}
