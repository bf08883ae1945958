/*
 * Carries out key reads and writes as exchanges of parameter blocks with whichever transport
 * SMCOpen obtained. Reads and writes both go through SMCCall, and a write starts with a read of
 * the same key to learn its size. Two kinds of failure are kept apart: the status of the exchange
 * itself, and the result byte the SMC puts in the reply.
 */
#include "SMC.h"

#include "transport/SMCTransport.h"

#include <cstring>

SMCConnection g_conn = nullptr;

SMCStatus SMCOpen(SMCConnection* conn) {
    *conn = nullptr;
    return open_smc_transport(conn);
}

void SMCClose(SMCConnection conn) {
    // Deleting null does nothing, but the caller's pointer is not cleared, so it must not be used
    // afterwards.
    delete conn;
}

SMCStatus SMCCall(int selector, const SMCParamBlock* request, SMCParamBlock* reply, SMCConnection conn) {
    if (conn == nullptr)
        return kIOReturnNoDevice;
    // A transport may fill in only the fields it answers with; zeroing first makes an untouched
    // result byte read as success.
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

    // The size and type must be fetched first, because the read command that follows has to state
    // the size.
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
    // The length must match the key's current size exactly, and the second test keeps the copy
    // below within the request's 32 bytes.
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
