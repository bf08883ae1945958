/*
 * Checks the conversion between SMC byte records and numbers in both directions, using tables of
 * type, size, bytes and value. record() turns a row into an SMCKeyValue, which then goes to the
 * decoder or the encoder. The decoder signals a refusal with -1.0 and the encoder with false. A
 * final test covers packing four-character codes into integers.
 */
#include "SMC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct DecodeCase {
    const char* type;
    uint32_t size;
    std::vector<uint8_t> bytes;
    double expected;
};

SMCKeyValue record(const DecodeCase& c) {
    // Zeroed first, so the type text stays terminated after its four characters and bytes that a
    // row does not list are 0.
    SMCKeyValue value{};
    // Four bytes are copied even for a three-letter type, so "ui8" brings its terminator along and
    // differs from "ui8 ".
    std::memcpy(value.typeText, c.type, 4);
    // Taken from the row and not from bytes.size(), so that a row can claim a size its type does
    // not allow.
    value.dataSize = c.size;
    std::memcpy(value.bytes, c.bytes.data(), c.bytes.size());
    return value;
}

std::vector<uint8_t> float_bytes(float f) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &f, 4);
    return bytes;
}

TEST(DecodeSmcValue, DecodesEveryTypeAndRejectsTheRest) {
    // The spXY types are signed big-endian 16-bit numbers whose last hex digit counts the fraction
    // bits: sp78 2D80 is 11648 / 256 = 45.5, and sp5a 2D00 is 11520 / 1024 = 11.25.
    const DecodeCase cases[] = {
        {"ui8 ", 1, {0xC8}, 200},
        {"ui8 ", 0, {0xC8}, -1.0},
        {"ui8", 1, {0x05}, -1.0}, // a type text is compared with its trailing space
        {"ui16", 2, {0x12, 0x34}, 0x1234},
        {"ui16", 1, {0x12, 0x34}, -1.0},
        {"ui32", 4, {0x01, 0x02, 0x03, 0x04}, 0x01020304},
        {"ui32", 4, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"fpe2", 2, {0x1F, 0x40}, 2000},
        {"fpe2", 2, {0x1F, 0x41}, 2000.25},
        {"fpe2", 4, {0x1F, 0x40}, -1.0},
        {"flt ", 4, float_bytes(1234.5f), 1234.5},
        {"flt ", 2, float_bytes(1234.5f), -1.0},
        {"flt", 4, float_bytes(1234.5f), -1.0},
        {"sp78", 2, {0x2D, 0x80}, 45.5},
        {"sp78", 2, {0xFF, 0x80}, -0.5},
        {"sp78", 3, {0x2D, 0x80}, -1.0},
        {"sp87", 2, {0x16, 0x40}, 44.5},
        {"sp87", 2, {0xFF, 0x00}, -2.0},
        {"sp69", 2, {0x5A, 0x00}, 45.0},
        {"sp5a", 2, {0x2D, 0x00}, 11.25},
        {"sp5a", 2, {0x80, 0x00}, -32.0},
        {"sp4b", 2, {0x16, 0x80}, 2.8125},
        {"flag", 1, {0x01}, -1.0},
        {"{fds", 16, {0x00}, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " size " + std::to_string(c.size));
        EXPECT_DOUBLE_EQ(decode_smc_value(record(c)), c.expected);
    }
}

TEST(DecodeSmcValue, ReadsFloatsInHostOrderWithoutSwapping) {
    // 2000.0f is 0x44FA0000; on a little-endian host its bytes are 00 00 FA 44.
    SMCKeyValue value = record({"flt ", 4, {0x00, 0x00, 0xFA, 0x44}, 0});
    float expected;
    std::memcpy(&expected, value.bytes, 4);
    EXPECT_EQ(decode_smc_value(value), expected);
}

// Encoding is the decoder's inverse, rounded to the type's step and held to its range.
TEST(EncodeSmcValue, WritesEachTypeTheWayTheDecoderReadsIt) {
    // Rounding example: 2000.3 * 4 = 8001.2 becomes 8001, or 0x1F41. Out-of-range numbers stop at
    // the nearest limit, so 200 in sp78 gives 0x7FFF and -5 in fpe2 gives 0.
    struct EncodeCase {
        const char* type;
        uint32_t size;
        double number;
        std::vector<uint8_t> bytes; // empty: the type or size is refused
    } cases[] = {
        {"fpe2", 2, 2000.0, {0x1F, 0x40}},
        {"fpe2", 2, 2000.3, {0x1F, 0x41}},
        {"fpe2", 2, -5.0, {0x00, 0x00}},
        {"fpe2", 2, 99999.0, {0xFF, 0xFF}},
        {"sp78", 2, 45.5, {0x2D, 0x80}},
        {"sp78", 2, -0.5, {0xFF, 0x80}},
        {"sp78", 2, 200.0, {0x7F, 0xFF}},
        {"sp87", 2, 44.5, {0x16, 0x40}},
        {"sp69", 2, 45.0, {0x5A, 0x00}},
        {"sp5a", 2, -32.0, {0x80, 0x00}},
        {"sp4b", 2, 2.8125, {0x16, 0x80}},
        {"flt ", 4, 1234.5, float_bytes(1234.5f)},
        {"ui8 ", 1, 200.4, {0xC8}},
        {"ui8 ", 1, 300.0, {0xFF}},
        {"ui16", 2, 0x1234, {0x12, 0x34}},
        {"ui32", 4, 0x01020304, {0x01, 0x02, 0x03, 0x04}},
        {"sp78", 3, 45.5, {}},
        {"flt ", 2, 1.0, {}},
        {"{fds", 16, 1.0, {}},
        {"hex_", 1, 1.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.number));
        // The 0xAA filler reveals whether the encoder wrote anything: a refusal must leave it as
        // it was.
        SMCKeyValue value = record({c.type, c.size, {0xAA, 0xAA, 0xAA, 0xAA}, 0});
        ASSERT_EQ(encode_smc_value(c.number, value), !c.bytes.empty());
        if (c.bytes.empty()) {
            EXPECT_EQ(value.bytes[0], 0xAA);
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(value.bytes, value.bytes + c.size), c.bytes);
    }
}

TEST(SMCParamBlock, PacksKeysWithTheFirstCharacterMostSignificant) {
    EXPECT_EQ(smc_pack_code("FNum"), 0x464E756Du);
    char text[5];
    smc_unpack_code(0x666C7420u, text);
    EXPECT_STREQ(text, "flt ");
}

} // namespace
