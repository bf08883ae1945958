/*
 * Converts between the raw bytes of an SMC record and a double, choosing the format by the
 * record's four-character type and its size. Decoding and encoding cover the same types, so a type
 * added to one needs its counterpart in the other. Integers and fixed-point values are stored high
 * byte first, while floats are copied in host order.
 */
#include "SMCValue.h"

#include <cmath>
#include <cstring>

namespace {

// All four characters count, including the trailing space in names such as "ui8 ".
bool type_is(const SMCKeyValue& value, const char* type) {
    return std::memcmp(value.typeText, type, 4) == 0;
}

double signed_fixed_point(const SMCKeyValue& value, double divisor) {
    // The cast to int16_t brings in the sign: bytes 0xFF 0xC0 become -64, which is -0.5 with a
    // divisor of 128.
    auto raw = static_cast<int16_t>(static_cast<uint16_t>((value.bytes[0] << 8) | value.bytes[1]));
    return raw / divisor;
}

// The signed fixed-point types: sp78 has 8 fraction bits, sp87 7, and so on.
double signed_fixed_point_divisor(const SMCKeyValue& value) {
    if (type_is(value, "sp78"))
        return 256.0;
    if (type_is(value, "sp87"))
        return 128.0;
    if (type_is(value, "sp69"))
        return 512.0;
    if (type_is(value, "sp5a"))
        return 1024.0;
    if (type_is(value, "sp4b"))
        return 2048.0;
    return 0.0;
}

// The size of the unsigned integer types, 0 for any other type.
uint32_t unsigned_size(const SMCKeyValue& value) {
    if (type_is(value, "ui8 "))
        return 1;
    if (type_is(value, "ui16"))
        return 2;
    if (type_is(value, "ui32"))
        return 4;
    return 0;
}

// Writes the low size bytes of raw, highest first: 0x12C0 with size 2 is stored as 0x12, 0xC0.
void store_big_endian(uint64_t raw, uint32_t size, uint8_t* bytes) {
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(raw >> (8 * (size - 1 - i)));
}

double limited(double number, double lowest, double highest) {
    return number < lowest ? lowest : (number > highest ? highest : number);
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
    // The low two bits are quarters: 0x12C2 gives 1200 from the upper 14 bits plus 2 * 0.25, so
    // 1200.5.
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

bool encode_smc_value(double number, SMCKeyValue& value) {
    // NaN would pass through limited unchanged, as both its comparisons are false, and then reach
    // an integer conversion that has no defined result for it.
    if (std::isnan(number))
        return false;
    const uint32_t size = value.dataSize;
    if (type_is(value, "flt ") && size == 4) {
        const auto f = static_cast<float>(number);
        std::memcpy(value.bytes, &f, sizeof(f));
        return true;
    }
    // The limit 16383.75 times 4 is 65535, the largest 16-bit value. Rounding goes to the nearest
    // quarter: 1200.3 becomes 4801, which decodes as 1200.25.
    if (type_is(value, "fpe2") && size == 2) {
        store_big_endian(static_cast<uint64_t>(std::lround(limited(number, 0.0, 16383.75) * 4.0)), 2,
                         value.bytes);
        return true;
    }
    // Limiting happens after scaling, so the bounds are those of int16_t whatever the divisor; for
    // sp78, 200 scales to 51200 and is stored as 32767, just under 128.
    if (const double divisor = signed_fixed_point_divisor(value); divisor != 0.0 && size == 2) {
        const auto raw = std::lround(limited(number * divisor, -32768.0, 32767.0));
        store_big_endian(static_cast<uint16_t>(static_cast<int16_t>(raw)), 2, value.bytes);
        return true;
    }
    if (const uint32_t unsignedSize = unsigned_size(value); unsignedSize != 0 && size == unsignedSize) {
        // The largest value for the size, such as 255 for one byte; a double holds even the
        // four-byte maximum exactly.
        const double highest = std::ldexp(1.0, static_cast<int>(8 * size)) - 1.0;
        store_big_endian(static_cast<uint64_t>(std::llround(limited(number, 0.0, highest))), size,
                         value.bytes);
        return true;
    }
    return false;
}
