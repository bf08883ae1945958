#include "MachineFileStep.h"

#include "SimulatedMac.h"
#include "transport/LockedMachineFile.h"

bool advanceMachineFile(const std::string& path, double startTime, double seconds,
                        const std::optional<LoadPattern>& load) {
    const std::unique_ptr<LockedMachineFile> machine = LockedMachineFile::open(path);
    if (!machine)
        return false;
    SimulatedMac mac(machine->file(), startTime);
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
