#include "SMC.h"

#include "transport/SMCTransport.h"

#include <cstring>

SMCConnection g_conn = nullptr;

SMCStatus SMCOpen(SMCConnection* conn) {
    *conn = nullptr;
    return open_smc_transport(conn);
}

void SMCClose(SMCConnection conn) {
    delete conn;
}

SMCStatus SMCCall(int selector, const SMCParamBlock* request, SMCParamBlock* reply, SMCConnection conn) {
    if (conn == nullptr)
        return kIOReturnNoDevice;
    std::memset(reply, 0, sizeof(*reply));
    return conn->exchange(selector, *request, *reply);
}

SMCStatus SMCReadKey(const char* key, SMCKeyValue* value, SMCConnection conn) {
    SMCParamBlock request;
    SMCParamBlock reply;
    std::memset(value, 0, sizeof(*value));
    std::memset(&request, 0, sizeof(request));
    std::strncpy(value->keyText, key, 4);
    request.key = smc_pack_code(value->keyText);

    request.command = kSMCReadKeyInfo;
    SMCStatus status = SMCCall(kSMCSelector, &request, &reply, conn);
    if (status != kIOReturnSuccess)
        return status;
    if (reply.result != 0)
        return kIOReturnNotFound;
    value->dataSize = reply.keyInfo.dataSize;
    smc_unpack_code(reply.keyInfo.dataType, value->typeText);

    request.keyInfo.dataSize = value->dataSize;
    request.command = kSMCReadBytes;
    status = SMCCall(kSMCSelector, &request, &reply, conn);
    if (status != kIOReturnSuccess)
        return status;
    if (reply.result != 0)
        return kIOReturnNotFound;
    std::memcpy(value->bytes, reply.bytes, sizeof(value->bytes));
    return kIOReturnSuccess;
}

SMCStatus SMCWriteKey(const char* key, const uint8_t* data, uint32_t length, SMCConnection conn) {
    SMCKeyValue current;
    SMCStatus status = SMCReadKey(key, &current, conn);
    if (status != kIOReturnSuccess)
        return status;
    if (length != current.dataSize || length > sizeof(SMCParamBlock::bytes))
        return kIOReturnBadArgument;

    SMCParamBlock request;
    SMCParamBlock reply;
    std::memset(&request, 0, sizeof(request));
    request.key = smc_pack_code(current.keyText);
    request.command = kSMCWriteBytes;
    request.keyInfo.dataSize = length;
    std::memcpy(request.bytes, data, length);
    status = SMCCall(kSMCSelector, &request, &reply, conn);
    if (status != kIOReturnSuccess)
        return status;
    if (reply.result != 0)
        return kIOReturnError;
    return kIOReturnSuccess;
}

namespace {

bool type_is(const SMCKeyValue& value, const char* type) {
    return std::memcmp(value.typeText, type, 4) == 0;
}

double signed_fixed_point(const SMCKeyValue& value, double divisor) {
    auto raw = static_cast<int16_t>(static_cast<uint16_t>((value.bytes[0] << 8) | value.bytes[1]));
    return raw / divisor;
}

} // namespace

double decode_smc_value(const SMCKeyValue& value) {
    const uint8_t* b = value.bytes;
    const uint32_t size = value.dataSize;
    const unsigned be16 = (static_cast<unsigned>(b[0]) << 8) | b[1];

    if (type_is(value, "ui8 ") && size >= 1)
        return b[0];
    if (type_is(value, "ui16") && size >= 2)
        return be16;
    if (type_is(value, "ui32") && size >= 4)
        return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
               (static_cast<uint32_t>(b[2]) << 8) | b[3];
    if (type_is(value, "fpe2") && size == 2)
        return (be16 >> 2) + (be16 & 0x3) * 0.25;
    if (type_is(value, "flt ") && size == 4) {
        float f;
        std::memcpy(&f, b, sizeof(f));
        return f;
    }
    if (type_is(value, "sp78") && size == 2)
        return static_cast<int8_t>(b[0]) + b[1] / 256.0;
    if (type_is(value, "sp87") && size == 2)
        return signed_fixed_point(value, 128.0);
    if (type_is(value, "sp69") && size == 2)
        return signed_fixed_point(value, 512.0);
    if (type_is(value, "sp5a") && size == 2)
        return signed_fixed_point(value, 1024.0);
    if (type_is(value, "sp4b") && size == 2)
        return signed_fixed_point(value, 2048.0);
    return -1.0;
}
