/*
 * Answers SMC exchange blocks from a machine file instead of hardware. An exchange looks the key
 * up first, so a key the file lacks gets the not-found byte whatever the command, and only then is
 * the command read. A write must pass the root, read-only, size and confirm-after checks, in that
 * order, before the file is changed and saved. The returned status is an error only for a wrong
 * selector; what an SMC would say about the key travels in reply.result.
 */
#include "SimulatedTransport.h"

#include <cstring>
#include <unistd.h>

namespace {

// SMC result bytes the simulated Mac answers with.
constexpr uint8_t kResultOk = 0x00;
constexpr uint8_t kResultRefused = 0x80;
constexpr uint8_t kResultKeyNotFound = 0x84;
constexpr uint8_t kResultBadSize = 0x85;

bool is_mode_key(const std::string& key) {
    return key.size() == 4 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9' && key[2] == 'M' &&
           key[3] == 'd';
}

} // namespace

SMCStatus SimulatedTransport::open(const std::string& path, std::unique_ptr<SimulatedTransport>& out) {
    std::unique_ptr<LockedMachineFile> machine = LockedMachineFile::open(path);
    if (!machine)
        return kIOReturnNoDevice;
    out.reset(new SimulatedTransport(std::move(machine)));
    return kIOReturnSuccess;
}

SimulatedTransport::SimulatedTransport(std::unique_ptr<LockedMachineFile> machine)
    : machine_(std::move(machine)) {}

TransportDescription SimulatedTransport::describe() const {
    return {"simulated", "", "", model(), {describe_file(machine_->path(), std::nullopt)}};
}

SMCStatus SimulatedTransport::exchange(int selector, const SMCParamBlock& request, SMCParamBlock& reply) {
    if (selector != kSMCSelector)
        return kIOReturnBadArgument;
    const std::string key = smc_key_of(request);
    reply.key = request.key;

    const MachineFile::Key* entry = machine_->file().find(key);
    if (entry == nullptr) {
        reply.result = kResultKeyNotFound;
        return kIOReturnSuccess;
    }
    switch (request.command) {
    case kSMCReadKeyInfo:
        reply.keyInfo.dataSize = static_cast<uint32_t>(entry->bytes.size());
        reply.keyInfo.dataType = smc_pack_code(entry->type.c_str());
        break;
    case kSMCReadBytes:
        // A key may hold no bytes at all, and then has no buffer to copy from.
        if (!entry->bytes.empty())
            std::memcpy(reply.bytes, entry->bytes.data(), entry->bytes.size());
        break;
    case kSMCWriteBytes:
        reply.result = write(key, *entry, request);
        break;
    default:
        reply.result = kResultRefused;
    }
    return kIOReturnSuccess;
}

uint8_t SimulatedTransport::write(const std::string& key, const MachineFile::Key& current,
                                  const SMCParamBlock& request) {
    if (machine_->file().writesNeedRoot() && ::geteuid() != 0)
        return kResultRefused;
    if (machine_->file().isReadOnly(key))
        return kResultRefused;
    if (request.keyInfo.dataSize != current.bytes.size())
        return kResultBadSize;
    // A write held back by the delay still answers OK, so the caller learns only by reading the
    // key back that its value did not change.
    if (!writeTakesEffect(key, request.bytes[0]))
        return kResultOk;

    // A copy, because setBytes changes the entry that current refers to, and a failed save must
    // put the old bytes back or later reads would show a refused value.
    const std::vector<uint8_t> previous = current.bytes;
    machine_->file().setBytes(key, std::vector<uint8_t>(request.bytes, request.bytes + previous.size()));
    if (!machine_->save()) {
        machine_->file().setBytes(key, previous);
        return kResultRefused;
    }
    if (key == "Ftst" && previous.size() == 1 && request.bytes[0] == 1)
        unlockedThisSession_ = true;
    return kResultOk;
}

// Some Macs only honour a forced mode after several writes following the unlock; once the
// unlock is older than this session, mode writes take effect at once.
bool SimulatedTransport::writeTakesEffect(const std::string& key, uint8_t value) {
    // With confirmAfter() at 3, the first two writes of 1 to "F0Md" raise its count to 1 and 2 and
    // are held back; the third reaches 3 and is stored. At 1, the first write already counts.
    if (!unlockedThisSession_ || !is_mode_key(key) || machine_->file().find(key)->bytes.size() != 1)
        return true;
    if (value == 0)
        pendingModeWrites_[key] = 0;
    if (value != 1)
        return true;
    return ++pendingModeWrites_[key] >= machine_->file().confirmAfter();
}
