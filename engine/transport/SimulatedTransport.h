#pragma once

#include "LockedMachineFile.h"
#include "SMCTransport.h"

#include <map>
#include <memory>
#include <string>

// Answers exchange blocks from a machine file. The file stays locked while the
// transport is open, and every accepted write is saved to it at once.
class SimulatedTransport : public SMCTransport {
  public:
    // Opens and locks the file; kIOReturnNoDevice when it cannot be read or is malformed.
    static SMCStatus open(const std::string& path, std::unique_ptr<SimulatedTransport>& out);

    SMCStatus exchange(int selector, const SMCParamBlock& request, SMCParamBlock& reply) override;
    std::optional<std::string> model() const override { return machine_->file().model(); }
    // The machine file alone; its keys are what the simulator shows.
    TransportDescription describe() const override;

  private:
    explicit SimulatedTransport(std::unique_ptr<LockedMachineFile> machine);

    uint8_t write(const std::string& key, const MachineFile::Key& current, const SMCParamBlock& request);
    bool writeTakesEffect(const std::string& key, uint8_t value);

    std::unique_ptr<LockedMachineFile> machine_;
    // Whether this session wrote 1 to "Ftst": only then does the confirm-after delay apply.
    bool unlockedThisSession_ = false;
    // Writes of 1 to each mode key since its last write of 0, for the confirm-after delay.
    std::map<std::string, unsigned> pendingModeWrites_;
};
