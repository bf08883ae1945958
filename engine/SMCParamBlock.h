#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 80-byte block exchanged with the SMC for every command. Its layout is a
// wire format shared with the kernel driver; multi-byte fields are in host order.
struct SMCKeyInfo {
    uint32_t dataSize;
    uint32_t dataType;
    uint8_t dataAttributes;
    uint8_t padding[3];
};

struct SMCParamBlock {
    uint32_t key;
    uint8_t versionAndLimits[24];
    SMCKeyInfo keyInfo;
    uint8_t result;
    uint8_t status;
    uint8_t command;
    uint8_t reserved;
    uint32_t data32;
    uint8_t bytes[32];
};

static_assert(sizeof(SMCParamBlock) == 80);
static_assert(offsetof(SMCParamBlock, key) == 0);
static_assert(offsetof(SMCParamBlock, keyInfo) + offsetof(SMCKeyInfo, dataSize) == 28);
static_assert(offsetof(SMCParamBlock, keyInfo) + offsetof(SMCKeyInfo, dataType) == 32);
static_assert(offsetof(SMCParamBlock, result) == 40);
static_assert(offsetof(SMCParamBlock, status) == 41);
static_assert(offsetof(SMCParamBlock, command) == 42);
static_assert(offsetof(SMCParamBlock, data32) == 44);
static_assert(offsetof(SMCParamBlock, bytes) == 48);

enum SMCCommand : uint8_t {
    kSMCReadBytes = 5,
    kSMCWriteBytes = 6,
    kSMCReadKeyInfo = 9,
};

constexpr int kSMCSelector = 2;

// Keys and types travel as 32-bit numbers whose most significant byte is the first character.
inline uint32_t smc_pack_code(const char* text) {
    uint32_t code = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        if (!ended && text[i] == '\0')
            ended = true;
        code = (code << 8) | (ended ? 0u : static_cast<uint8_t>(text[i]));
    }
    return code;
}

inline void smc_unpack_code(uint32_t code, char out[5]) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    out[4] = '\0';
}

// The request's key as four characters, for transports that look keys up by name.
inline std::string smc_key_of(const SMCParamBlock& block) {
    char text[5];
    smc_unpack_code(block.key, text);
    return std::string(text, 4);
}
