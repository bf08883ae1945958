/*
 * Gathers fan and sensor readings into one indented JSON document. build_report reads the fan
 * count and the forced mask once, then hands that mask to each fan's object, while sensor_objects
 * reads the catalogue and returns finished lines. A fan key that cannot be read falls back to a
 * default and a sensor without a usable reading is left out, so neither stops the report. Without
 * a connection the fan and sensor lists are empty.
 */
#include "Report.h"

#include "FanKeys.h"
#include "KnownSensors.h"
#include "Output.h"
#include "transport/SMCTransport.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// The flag tells a missing key from a mask with no bits set. The report prints only the bits, so
// both appear there as 0.
struct FanMask {
    unsigned bits = 0;
    bool available = false;
};

FanMask read_fan_mask(SMCConnection conn) {
    SMCKeyValue value;
    if (SMCReadKey("FS! ", &value, conn) != kIOReturnSuccess || value.dataSize < 2)
        return {};
    // The first byte is the high one: bytes 0x00 0x03 give 3, the bits of fans 0 and 1.
    return {static_cast<unsigned>((value.bytes[0] << 8) | value.bytes[1]), true};
}

// The text starts after four leading bytes, so a value needs at least five to hold a character.
std::string read_fan_name(int index, SMCConnection conn) {
    SMCKeyValue value;
    if (SMCReadKey(fan_key("F%dID", index).c_str(), &value, conn) == kIOReturnSuccess &&
        value.dataSize >= 5) {
        // A 16-byte value leaves 12 characters. The cap of 27 keeps the scan inside the 32-byte
        // buffer whatever size was reported, and strnlen stops sooner at a zero byte.
        size_t length = value.dataSize - 4;
        if (length > 27)
            length = 27;
        std::string name(reinterpret_cast<const char*>(value.bytes + 4),
                         strnlen(reinterpret_cast<const char*>(value.bytes + 4), length));
        // A name made only of blanks shrinks to nothing here and falls through to the numbered
        // name, which counts from one: index 0 becomes "Fan 1".
        while (!name.empty() && (name.back() == ' ' || name.back() == '\n'))
            name.pop_back();
        if (!name.empty())
            return name;
    }
    return "Fan " + std::to_string(index + 1);
}

long long read_speed(const char* format, int index, SMCConnection conn) {
    SMCKeyValue value;
    double speed = 0;
    if (SMCReadKey(fan_key(format, index).c_str(), &value, conn) == kIOReturnSuccess)
        speed = decode_smc_value(value);
    // A failed read and the decoder's -1.0 both come out as 0, so a reported 0 does not prove the
    // fan stands still.
    return round_half_away(speed < 0 ? 0 : speed);
}

const char* read_fan_mode(int index, const FanMask& mask, SMCConnection conn) {
    SMCKeyValue value;
    // Stays empty unless the key returned data, so that fan_is_forced can tell "no mode key" from
    // a mode of 0 and turn to the mask instead.
    std::optional<uint8_t> mode;
    if (SMCReadKey(fan_key("F%dMd", index).c_str(), &value, conn) == kIOReturnSuccess && value.dataSize != 0)
        mode = value.bytes[0];
    const std::optional<unsigned> bits = mask.available ? std::optional<unsigned>(mask.bits) : std::nullopt;
    return fan_is_forced(index, mode, bits) ? "Constant" : "Auto";
}

std::string fan_object(int index, const FanMask& mask, SMCConnection conn) {
    std::string name = read_fan_name(index, conn);
    long long actual = read_speed("F%dAc", index, conn);
    long long minimum = read_speed("F%dMn", index, conn);
    long long maximum = read_speed("F%dMx", index, conn);
    long long target = read_speed("F%dTg", index, conn);
    const char* mode = read_fan_mode(index, mask, conn);
    return JsonLine()
        .add("index", index)
        .addEscaped("name", name)
        .add("actual_rpm", actual)
        .add("min_rpm", minimum)
        .add("max_rpm", maximum)
        .add("target_rpm", target)
        .addPlain("mode", mode)
        .text();
}

struct SensorReading {
    bool valid = false;
    double celsius = 0;
    std::string type;
};

std::string sensor_object(const char* key, const char* name, const char* group, const char* icon,
                          const std::string& type, double celsius) {
    // Fahrenheit is worked out from the Celsius value as passed in, not from its printed form: 55
    // gives 131.
    return JsonLine()
        .addPlain("key", key)
        .addPlain("name", name)
        .addPlain("group", group)
        .addPlain("icon", icon)
        .addPlain("type", type)
        .addFixed1("celsius", celsius)
        .addFixed1("fahrenheit", celsius * 1.8 + 32)
        .text();
}

// Works in two passes because the average row goes ahead of the first CPU row, and its value is
// known only once the whole catalogue has been read.
std::vector<std::string> sensor_objects(SMCConnection conn) {
    std::vector<SensorReading> readings(kKnownSensorCount);
    double sum = 0;
    int count = 0;
    for (size_t row = 0; row < kKnownSensorCount; ++row) {
        SMCKeyValue value;
        if (SMCReadKey(KNOWN_SENSORS[row].key, &value, conn) != kIOReturnSuccess || value.dataSize == 0)
            continue;
        double celsius = decode_smc_value(value);
        // Both bounds are exclusive. The negated form also rejects NaN, which fails every
        // comparison, and the decoder's -1.0 falls below the range, so neither can reach the
        // average.
        if (!(celsius > 1.0 && celsius < 135.0))
            continue;
        readings[row] = {true, celsius, std::string(value.typeText, 4)};
        if (KNOWN_SENSORS[row].inCpuAverage) {
            sum += celsius;
            ++count;
        }
    }

    std::vector<std::string> objects;
    bool averageWritten = false;
    for (size_t row = 0; row < kKnownSensorCount; ++row) {
        const KnownSensor& sensor = KNOWN_SENSORS[row];
        // The average is placed at the first CPU row even if that row has no valid reading itself.
        // With nothing counted it is left out, which also avoids dividing by zero.
        if (!averageWritten && count > 0 && std::strcmp(sensor.group, "CPU") == 0) {
            objects.push_back(
                sensor_object("TC_AVG", "CPU Core (Average)", "CPU", "cpu", "sp78", sum / count));
            averageWritten = true;
        }
        if (readings[row].valid)
            objects.push_back(sensor_object(sensor.key, sensor.name, sensor.group, sensor.icon,
                                            readings[row].type, readings[row].celsius));
    }
    return objects;
}

} // namespace

std::string build_report(SMCStatus openStatus, SMCConnection conn, const std::string& hwModel) {
    const bool connected = openStatus == kIOReturnSuccess && conn != nullptr;
    const int fanCount = connected ? read_fan_count(conn) : 0;
    const FanMask mask = connected ? read_fan_mask(conn) : FanMask{};

    std::string out = "{\n";
    out += std::string("  \"smc_connected\": ") + (connected ? "true" : "false") + ",\n";
    out += "  \"smc_status_code\": " + std::to_string(openStatus) + ",\n";
    out += "  \"euid\": " + std::to_string(static_cast<long long>(geteuid())) + ",\n";
    out += "  \"hw_model\": \"" + escape_engine_text(hwModel) + "\",\n";
    out += "  \"fan_count\": " + std::to_string(fanCount) + ",\n";
    out += "  \"fs_mask\": " + std::to_string(mask.bits) + ",\n";
    // Only where a driver takes no fan writes, so that the application can say why before any.
    if (const std::optional<std::string> refusal = connected ? smc_fan_write_refusal(conn) : std::nullopt)
        out += "  \"fan_writes_refused\": \"" + escape_engine_text(*refusal) + "\",\n";

    out += "  \"fans\": [\n";
    for (int i = 0; i < fanCount; ++i)
        out += "    " + fan_object(i, mask, conn) + (i + 1 < fanCount ? ",\n" : "\n");
    out += "  ],\n";

    out += "  \"sensors\": [\n";
    if (connected) {
        std::vector<std::string> sensors = sensor_objects(conn);
        for (size_t i = 0; i < sensors.size(); ++i)
            out += "    " + sensors[i] + (i + 1 < sensors.size() ? ",\n" : "");
    }
    // The last sensor is written without a line feed, so this text supplies it. With no sensors it
    // leaves a blank line in the array, which is still valid JSON.
    out += "\n  ]\n}\n";
    return out;
}
