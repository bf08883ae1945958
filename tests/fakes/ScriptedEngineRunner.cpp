/*
 * Plays the engine for tests from scripted fields and logs each request, touching no hardware.
 * Both fan commands become a FanWrite and go through record, which logs the write, asks the
 * replaceable reply function for an answer and keeps a copy for lastHwWrite. Reads take from the
 * queue of reports instead.
 */
#include "ScriptedEngineRunner.h"

std::optional<std::string> ScriptedEngineRunner::runSMC(const std::vector<std::string>& arguments) {
    runs.push_back(arguments);
    return runOutput;
}

RawSMCResponse ScriptedEngineRunner::readRawSMC() {
    ++reads;
    // Runs before the queue is looked at, so a report the hook adds to an empty queue is returned
    // by this same read.
    if (whileReading)
        whileReading();
    if (reports.empty())
        return RawSMCResponse::unavailable();
    RawSMCResponse report = reports.front();
    if (reports.size() > 1)
        reports.pop_front();
    return report;
}

JsonObject ScriptedEngineRunner::hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) {
    return record({fanIndex, rpm});
}

JsonObject ScriptedEngineRunner::hwSetAuto(std::int64_t fanIndex) {
    return record({fanIndex, std::nullopt});
}

JsonObject ScriptedEngineRunner::record(const FanWrite& write) {
    writes.push_back(write);
    const JsonObject answer = reply(write);
    // The fan index goes only into the stored copy; the caller gets the reply exactly as scripted.
    lastHwWrite_ = answer;
    (*lastHwWrite_)["fan_index"] = write.fanIndex;
    return answer;
}

JsonObject ScriptedEngineRunner::successReply(const FanWrite& write) {
    // A release carries neither target key, so a reader can tell it from a speed write.
    if (write.rpm)
        return {{"ok", true},         {"mode_status", 0},
                {"target_status", 0}, {"target_rpm", *write.rpm},
                {"euid", 0},          {"note", "Hardware fan speed updated in AppleSMC."}};
    return {
        {"ok", true}, {"mode_status", 0}, {"euid", 0}, {"note", "Fan restored to macOS Automatic control."}};
}

JsonObject ScriptedEngineRunner::refusedReply(const FanWrite& write) {
    const char* note = "AppleSMC write requires administrator authorization.";
    // kIOReturnError, the status of a write the SMC refuses
    const std::int64_t refused = -536870212;
    if (write.rpm)
        return {{"ok", false},
                {"mode_status", refused},
                {"target_status", refused},
                {"target_rpm", *write.rpm},
                {"euid", 501},
                {"note", note}};
    return {{"ok", false}, {"mode_status", refused}, {"euid", 501}, {"note", note}};
}
