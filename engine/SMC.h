/*
 * Declares the SMC connection calls and the status codes they return, taking the codes from IOKit
 * on Apple systems and defining the same names elsewhere.
 */
#pragma once

#include "SMCParamBlock.h"
#include "SMCValue.h"

#include <cstdint>

class SMCTransport;

// IOKit return codes: 0 is success.
using SMCStatus = int32_t;
#ifdef __APPLE__
#include <IOKit/IOReturn.h>
#else
constexpr SMCStatus kIOReturnSuccess = 0;
// The cast is needed because the value exceeds the signed 32-bit range. Error codes therefore
// become negative: 0xE00002C0 prints as -536870208 in the report.
constexpr SMCStatus kIOReturnError = static_cast<SMCStatus>(0xE00002BC);
constexpr SMCStatus kIOReturnNoDevice = static_cast<SMCStatus>(0xE00002C0);
constexpr SMCStatus kIOReturnBadArgument = static_cast<SMCStatus>(0xE00002C2);
constexpr SMCStatus kIOReturnNotFound = static_cast<SMCStatus>(0xE00002F0);
#endif

// The process-wide connection: the transport answering exchange blocks, or null.
using SMCConnection = SMCTransport*;
extern SMCConnection g_conn;

SMCStatus SMCOpen(SMCConnection* conn);
void SMCClose(SMCConnection conn);
SMCStatus SMCCall(int selector, const SMCParamBlock* request, SMCParamBlock* reply, SMCConnection conn);
SMCStatus SMCReadKey(const char* key, SMCKeyValue* value, SMCConnection conn);
SMCStatus SMCWriteKey(const char* key, const uint8_t* data, uint32_t length, SMCConnection conn);
