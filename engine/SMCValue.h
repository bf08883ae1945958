#pragma once

#include <cstdint>

// One key as read from the SMC.
struct SMCKeyValue {
    char keyText[5];
    uint32_t dataSize;
    char typeText[5];
    uint8_t bytes[32];
};

// The numeric value of a record, or -1.0 for a type or size the engine does not decode.
double decode_smc_value(const SMCKeyValue& value);

// Stores a number in the record's own type and size, rounded to the nearest value the type
// holds and limited to its range; false (bytes untouched) for a type or size it does not encode.
bool encode_smc_value(double number, SMCKeyValue& value);
