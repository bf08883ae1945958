#include "FanControl.h"

#include "FanKeys.h"
#include "Output.h"
#include "transport/SMCTransport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace {

// 48 tries at 250 ms each let a manual switch block its caller for 12 seconds or more.
constexpr int kConfirmRetries = 48;
constexpr useconds_t kUnlockSettleMicros = 150 * 1000;
constexpr useconds_t kRetryMicros = 250 * 1000;

const char* const kNoteSetConstantOk = "Hardware fan speed updated in AppleSMC.";
const char* const kNoteSetAutoOk = "Fan restored to macOS Automatic control.";
const char* const kNoteNeedsAuthorization = "AppleSMC write requires administrator authorization.";

SMCStatus write_byte(const char* key, uint8_t value, SMCConnection conn) {
    return SMCWriteKey(key, &value, 1, conn);
}

// True when the key reads back with a nonzero size and the value 1.
bool reads_as_forced(const char* key, SMCConnection conn) {
    SMCKeyValue value;
    return SMCReadKey(key, &value, conn) == kIOReturnSuccess && value.dataSize != 0 && value.bytes[0] == 1;
}

// Locks manual control again once no fan is left forced.
void relock_when_no_fan_forced(SMCConnection conn) {
    // A count of 0 skips the loop, so the lock is then closed without looking at a fan.
    int fans = read_fan_count(conn);
    for (int i = 0; i < fans; ++i)
        if (reads_as_forced(fan_key("F%dMd", i).c_str(), conn))
            return;
    write_byte("Ftst", 0, conn);
}

// With a usable "Ftst", a manual switch returns early only once the key reads back 1, because an
// accepted write alone does not show that the mode changed. The write is repeated if the fan was
// in mode 3 or the lock was opened a moment ago; otherwise the first write's status stands.
SMCStatus switch_mode_key(const std::string& modeKey, uint8_t previousMode, int manual, bool unlockUsable,
                          bool justUnlocked, SMCConnection conn) {
    const char* key = modeKey.c_str();
    SMCStatus result = write_byte(key, static_cast<uint8_t>(manual), conn);

    if (manual == 1 && unlockUsable) {
        if (result == kIOReturnSuccess && reads_as_forced(key, conn))
            return kIOReturnSuccess;
        if (previousMode == 3 || justUnlocked) {
            for (int attempt = 0; attempt < kConfirmRetries; ++attempt) {
                usleep(kRetryMicros);
                result = write_byte(key, 1, conn);
                if (result == kIOReturnSuccess && reads_as_forced(key, conn))
                    return kIOReturnSuccess;
            }
        }
    }
    // This must follow the mode write: before it, the fan being released would still read as
    // forced and keep the lock open.
    if (manual == 0 && unlockUsable)
        relock_when_no_fan_forced(conn);
    return result;
}

// Changes one fan's bit by read, modify and write, so the other fans keep theirs. The mask is
// big-endian: with fan 0 forced (00 01), forcing fan 1 writes 00 03.
SMCStatus switch_mask_bit(int fanIndex, int manual, SMCConnection conn) {
    SMCKeyValue value;
    if (SMCReadKey("FS! ", &value, conn) != kIOReturnSuccess || value.dataSize != 2)
        return kIOReturnNotFound;
    unsigned mask = (static_cast<unsigned>(value.bytes[0]) << 8) | value.bytes[1];
    // An index outside 0 to 15 gives no bit, which avoids an invalid shift and writes the mask
    // back unchanged.
    const unsigned bit = (fanIndex >= 0 && fanIndex < 16) ? 1u << fanIndex : 0u;
    mask = manual ? (mask | bit) : (mask & ~bit);
    const uint8_t bytes[2] = {static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask & 0xFF)};
    return SMCWriteKey("FS! ", bytes, 2, conn);
}

// Whole RPM an fpe2 target holds: 14 bits, the other two are quarters.
constexpr long long kMaxFpe2Rpm = 0x3FFF;
// Any other 2-byte target holds the RPM itself.
constexpr long long kMaxTwoByteRpm = 0xFFFF;
// A float holds far more than any fan spins; no fan needs more than a 2-byte key can say.
constexpr long long kMaxFloatRpm = kMaxTwoByteRpm;

// A fan's target key as read, and the most whole RPM its encoding holds (0: none the engine writes).
struct TargetKey {
    std::string name;
    SMCKeyValue value;

    bool isFpe2() const { return value.dataSize == 2 && std::memcmp(value.typeText, "fpe2", 4) == 0; }
    long long highestRpm() const {
        if (value.dataSize == 4)
            return kMaxFloatRpm;
        if (value.dataSize == 2)
            return isFpe2() ? kMaxFpe2Rpm : kMaxTwoByteRpm;
        return 0;
    }
};

// The target in the key's own encoding, chosen by its size and type; the speed is one it holds.
SMCStatus write_target(const TargetKey& target, long long rpm, SMCConnection conn) {
    const char* key = target.name.c_str();
    if (target.value.dataSize == 4) {
        float speed = static_cast<float>(rpm);
        uint8_t bytes[4];
        std::memcpy(bytes, &speed, sizeof(bytes));
        return SMCWriteKey(key, bytes, 4, conn);
    }
    const auto encoded = static_cast<unsigned long long>(target.isFpe2() ? rpm * 4 : rpm);
    const uint8_t bytes[2] = {static_cast<uint8_t>((encoded >> 8) & 0xFF),
                              static_cast<uint8_t>(encoded & 0xFF)};
    return SMCWriteKey(key, bytes, 2, conn);
}

// A fan limit rounded to whole RPM; nothing when its key cannot be read or its type decoded.
std::optional<long long> read_limit(const char* format, int fanIndex, SMCConnection conn) {
    SMCKeyValue value;
    if (SMCReadKey(fan_key(format, fanIndex).c_str(), &value, conn) != kIOReturnSuccess)
        return std::nullopt;
    const double decoded = decode_smc_value(value);
    // The decoder's answer for a type it does not know; as a limit it could only be refused anyway.
    if (decoded == -1.0)
        return std::nullopt;
    return round_half_away(decoded);
}

// The speed a constant-speed request comes to, or the reason the fan must not be touched.
struct ConstantSpeed {
    std::string refusal; // empty when the speed may be written
    TargetKey target{};
    long long rpm = 0;
};

ConstantSpeed plan_constant_speed(int fanIndex, long long requested, SMCConnection conn) {
    const std::string fan = "Fan " + std::to_string(fanIndex);
    ConstantSpeed plan;
    plan.target.name = fan_key("F%dTg", fanIndex);
    if (SMCReadKey(plan.target.name.c_str(), &plan.target.value, conn) != kIOReturnSuccess)
        return {fan + " target cannot be read"};
    const long long highest = plan.target.highestRpm();
    if (highest == 0)
        return {fan + " target cannot hold a speed"};
    // Refused rather than held to the limits: such a number is a caller's fault, not a speed.
    if (requested < 0 || requested > highest)
        return {fan + " cannot be set to " + std::to_string(requested) + " RPM: its target holds 0 to " +
                std::to_string(highest)};

    // Without both limits, or with ones that bound nothing, no speed is known to be safe.
    const std::optional<long long> minimum = read_limit("F%dMn", fanIndex, conn);
    const std::optional<long long> maximum = read_limit("F%dMx", fanIndex, conn);
    if (!minimum && !maximum)
        return {fan + " minimum and maximum cannot be read"};
    if (!minimum)
        return {fan + " minimum cannot be read"};
    if (!maximum)
        return {fan + " maximum cannot be read"};
    const std::string limits = fan + " limits are not plausible (minimum " + std::to_string(*minimum) +
                               ", maximum " + std::to_string(*maximum) + ")";
    if (*maximum > 0 && *maximum < *minimum)
        return {limits + ": the SMC reports them backwards, so no speed is known to be safe and the fan is "
                         "left to the system"};
    if (*minimum <= 0 || *maximum <= *minimum || *maximum > highest)
        return {limits};

    plan.rpm = std::clamp(requested, *minimum, *maximum);
    return plan;
}

long long euid() {
    return static_cast<long long>(geteuid());
}

// Clears the whole "FS! " mask when any bit is left; true when nothing is left forced there.
bool clear_forced_mask(SMCConnection conn) {
    SMCKeyValue value;
    // Without a readable two-byte mask there is nothing to clear, so this counts as success.
    if (SMCReadKey("FS! ", &value, conn) != kIOReturnSuccess || value.dataSize != 2)
        return true;
    if (value.bytes[0] == 0 && value.bytes[1] == 0)
        return true;
    const uint8_t cleared[2] = {0, 0};
    return SMCWriteKey("FS! ", cleared, 2, conn) == kIOReturnSuccess;
}

// The transport's account of the write it refused, else the general note.
std::string failure_note(SMCConnection conn) {
    const std::string why = conn->writeFailure();
    return why.empty() ? kNoteNeedsAuthorization : why;
}

} // namespace

SMCStatus set_fan_manual_mode(int fanIndex, int manual, SMCConnection conn) {
    SMCKeyValue unlock;
    const bool unlockUsable = SMCReadKey("Ftst", &unlock, conn) == kIOReturnSuccess && unlock.dataSize == 1;
    bool justUnlocked = false;
    // The lock is written only if it reads 0, so setting a second fan while it is open skips both
    // the write and the pause.
    if (manual == 1 && unlockUsable && unlock.bytes[0] == 0 &&
        write_byte("Ftst", 1, conn) == kIOReturnSuccess) {
        justUnlocked = true;
        usleep(kUnlockSettleMicros);
    }

    SMCKeyValue mode;
    // The order matters: the mask is the last resort, used only when neither spelling of the mode
    // key reads as one byte.
    const std::string upperKey = fan_key("F%dMd", fanIndex);
    if (SMCReadKey(upperKey.c_str(), &mode, conn) == kIOReturnSuccess && mode.dataSize == 1)
        return switch_mode_key(upperKey, mode.bytes[0], manual, unlockUsable, justUnlocked, conn);

    const std::string lowerKey = fan_key("F%dmd", fanIndex);
    if (SMCReadKey(lowerKey.c_str(), &mode, conn) == kIOReturnSuccess && mode.dataSize == 1)
        return write_byte(lowerKey.c_str(), static_cast<uint8_t>(manual), conn);

    return switch_mask_bit(fanIndex, manual, conn);
}

std::string smc_not_open_reply() {
    return JsonLine().add("ok", false).addPlain("error", "Could not open AppleSMC").text();
}

// The answer to a command turned down before any key was touched.
WriteReply refusal_reply(const std::string& error) {
    return {JsonLine().add("ok", false).addPlain("error", error).add("euid", euid()).text(), true};
}

// A driver that takes no fan writes at all answers every one with its reason, and nothing is touched.
std::optional<WriteReply> driver_refusal_reply(SMCConnection conn) {
    const std::optional<std::string> note = smc_fan_write_refusal(conn);
    if (!note)
        return std::nullopt;
    return WriteReply{JsonLine().add("ok", false).addPlain("note", *note).add("euid", euid()).text(), true};
}

bool fan_exists(long long fanIndex, SMCConnection conn) {
    return fanIndex >= 0 && fanIndex < read_fan_count(conn);
}

WriteReply no_such_fan_reply(long long fanIndex) {
    return refusal_reply("No fan " + std::to_string(fanIndex) + " on this Mac");
}

WriteReply set_constant_command(int fanIndex, long long rpm, SMCConnection conn) {
    if (std::optional<WriteReply> refused = driver_refusal_reply(conn))
        return *refused;
    const ConstantSpeed speed = plan_constant_speed(fanIndex, rpm, conn);
    if (!speed.refusal.empty())
        return refusal_reply(speed.refusal);

    const SMCStatus modeStatus = set_fan_manual_mode(fanIndex, 1, conn);
    const SMCStatus targetStatus = write_target(speed.target, speed.rpm, conn);
    const bool ok = modeStatus == kIOReturnSuccess && targetStatus == kIOReturnSuccess;
    if (ok)
        return {JsonLine()
                    .add("ok", true)
                    .add("mode_status", modeStatus)
                    .add("target_status", targetStatus)
                    .add("target_rpm", speed.rpm)
                    .add("euid", euid())
                    .addPlain("note", kNoteSetConstantOk)
                    .text()};

    // A fan left forced at a target that did not take would hold whatever speed it had.
    std::string note = failure_note(conn);
    const bool handedBack = set_fan_manual_mode(fanIndex, 0, conn) == kIOReturnSuccess;
    if (note != kNoteNeedsAuthorization)
        note += handedBack ? "; the fan was handed back to the system" : "; handing the fan back failed too";
    return {JsonLine()
                .add("ok", false)
                .add("mode_status", modeStatus)
                .add("target_status", targetStatus)
                .add("target_rpm", speed.rpm)
                .add("euid", euid())
                .addEscaped("note", note)
                .text()};
}

WriteReply set_auto_command(int fanIndex, SMCConnection conn) {
    if (std::optional<WriteReply> refused = driver_refusal_reply(conn))
        return *refused;
    const SMCStatus modeStatus = set_fan_manual_mode(fanIndex, 0, conn);
    const bool ok = modeStatus == kIOReturnSuccess;
    return {JsonLine()
                .add("ok", ok)
                .add("mode_status", modeStatus)
                .add("euid", euid())
                .addEscaped("note", ok ? kNoteSetAutoOk : failure_note(conn))
                .text()};
}

WriteReply set_all_auto_command(SMCConnection conn) {
    if (std::optional<WriteReply> refused = driver_refusal_reply(conn))
        return *refused;
    const int fans = read_fan_count(conn);
    bool ok = true;
    for (int i = 0; i < fans; ++i)
        if (set_fan_manual_mode(i, 0, conn) != kIOReturnSuccess)
            ok = false;
    // A bit beyond the fans counted (set by an older engine, or a count that shrank) would keep
    // a fan forced that no per-fan release reaches.
    if (!clear_forced_mask(conn))
        ok = false;

    SMCKeyValue unlock;
    if (SMCReadKey("Ftst", &unlock, conn) == kIOReturnSuccess && unlock.dataSize == 1)
        write_byte("Ftst", 0, conn);
    JsonLine reply;
    reply.add("ok", ok).add("fan_count", static_cast<long long>(fans)).add("euid", euid());
    if (const std::string why = conn->writeFailure(); !ok && !why.empty())
        reply.addEscaped("note", why);
    return {reply.text()};
}
