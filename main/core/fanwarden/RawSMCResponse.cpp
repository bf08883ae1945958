#include "fanwarden/RawSMCResponse.h"

#include "support/JsonFile.h"
#include "support/JsonMember.h"

#include <set>
#include <unistd.h>

namespace {

template <typename Record>
std::optional<std::vector<Record>> decodeList(const JsonValue& object, const char* key) {
    const JsonValue* list = findMember(object, key);
    if (list == nullptr || !list->is_array())
        return std::nullopt;
    std::vector<Record> records;
    records.reserve(list->size());
    for (const JsonValue& element : *list) {
        std::optional<Record> record = Record::fromJson(element);
        if (!record)
            return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

bool hasUniqueKeys(const RawSMCResponse& report) {
    std::set<std::int64_t> indices;
    for (const RawSMCFan& fan : report.fans)
        if (!indices.insert(fan.index).second)
            return false;
    std::set<std::string> keys;
    for (const RawSMCSensor& sensor : report.sensors)
        if (!keys.insert(sensor.key).second)
            return false;
    return true;
}

} // namespace

std::optional<RawSMCResponse> RawSMCResponse::decode(std::string_view bytes) {
    std::optional<JsonValue> json = parseJsonText(std::string(bytes));
    if (!json)
        return std::nullopt;
    return fromJson(*json);
}

std::optional<RawSMCResponse> RawSMCResponse::fromJson(const JsonValue& json) {
    if (!json.is_object())
        return std::nullopt;
    auto smcConnected = boolMember(json, "smc_connected");
    auto smcStatusCode = integerMember(json, "smc_status_code");
    auto euid = integerMember(json, "euid");
    auto hwModel = stringMember(json, "hw_model");
    auto fanCount = integerMember(json, "fan_count");
    auto fsMask = integerMember(json, "fs_mask");
    auto fans = decodeList<RawSMCFan>(json, "fans");
    auto sensors = decodeList<RawSMCSensor>(json, "sensors");
    if (!smcConnected || !smcStatusCode || !euid || !hwModel || !fanCount || !fsMask || !fans || !sensors)
        return std::nullopt;
    RawSMCResponse report{*smcConnected,    *smcStatusCode,     *euid, *hwModel, *fanCount, *fsMask,
                          std::move(*fans), std::move(*sensors)};
    if (!hasUniqueKeys(report))
        return std::nullopt;
    report.fanWritesRefused = stringMember(json, "fan_writes_refused");
    return report;
}

RawSMCResponse RawSMCResponse::unavailable() {
    return RawSMCResponse{false, -1, static_cast<std::int64_t>(::geteuid()), "Mac", 0, 0, {}, {}};
}
