/*
 * Turns each exchange block into a call of readKey or writeKey, which the derived transport
 * supplies, and packs the outcome into the reply. A key that cannot be made up and a write that is
 * not taken are told through reply.result, while the returned status is an error only for a wrong
 * selector.
 */
#include "SynthesisedKeyTransport.h"

#include <cstring>

namespace {

// SMC result bytes, as a real SMC answers them.
constexpr uint8_t kResultOk = 0x00;
constexpr uint8_t kResultRefused = 0x80;
constexpr uint8_t kResultKeyNotFound = 0x84;

} // namespace

SMCStatus SynthesisedKeyTransport::exchange(int selector, const SMCParamBlock& request,
                                            SMCParamBlock& reply) {
    if (selector != kSMCSelector)
        return kIOReturnBadArgument;
    const std::string key = smc_key_of(request);
    reply.key = request.key;

    switch (request.command) {
    case kSMCReadKeyInfo:
    case kSMCReadBytes: {
        std::optional<Key> value = readKey(key);
        if (!value) {
            reply.result = kResultKeyNotFound;
        } else if (request.command == kSMCReadKeyInfo) {
            reply.keyInfo.dataSize = static_cast<uint32_t>(value->bytes.size());
            reply.keyInfo.dataType = smc_pack_code(value->type);
        } else {
            std::memcpy(reply.bytes, value->bytes.data(), value->bytes.size());
        }
        break;
    }
    case kSMCWriteBytes:
        reply.result = writeKey(key, request) ? kResultOk : kResultRefused;
        break;
    default:
        reply.result = kResultRefused;
    }
    return kIOReturnSuccess;
}

// With two fans and the suffix "Md", "F1Md" gives 1, while "F2Md" gives -1 because the fan numbers
// stop at 1.
int SynthesisedKeyTransport::fanIndex(const std::string& key, const char* suffix) const {
    if (key[0] != 'F' || key[1] < '0' || key[1] > '9' || key.compare(2, 2, suffix) != 0)
        return -1;
    const int fan = key[1] - '0';
    return fan < fanCount_ ? fan : -1;
}
