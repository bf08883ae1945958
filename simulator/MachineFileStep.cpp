/*
 * Each function opens the machine file under its lock, changes the contents in memory and saves
 * them while the lock object still lives, so reading and writing back form one step.
 */
#include "MachineFileStep.h"

#include "FanKeys.h"
#include "SimulatedMac.h"
#include "transport/LockedMachineFile.h"

bool advanceMachineFile(const std::string& path, double startTime, double seconds,
                        const std::optional<LoadPattern>& load) {
    const std::unique_ptr<LockedMachineFile> machine = LockedMachineFile::open(path);
    if (!machine)
        return false;
    SimulatedMac mac(machine->file(), startTime);
    // The file's own load is read under the same lock, so a load set between two steps takes
    // effect in the next one.
    mac.advance(seconds, load.value_or(LoadPattern::of(machine->file())));
    mac.writeTo(machine->file());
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
