/*
 * Wraps another engine, returning its results unchanged while tallying them in atomic counters.
 * Fan writes have their own two counters and leave failures_ alone.
 */
#include "fanwarden/CountedEngine.h"

std::optional<std::string> CountedEngine::runSMC(const std::vector<std::string>& arguments) {
    auto output = engine_.runSMC(arguments);
    if (!output)
        ++failures_;
    return output;
}

RawSMCResponse CountedEngine::readRawSMC() {
    RawSMCResponse report = engine_.readRawSMC();
    // The stand-in for a report that could not be read; an engine without an SMC still ran.
    if (report == RawSMCResponse::unavailable())
        ++failures_;
    return report;
}

JsonObject CountedEngine::hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) {
    return countWrite(engine_.hwSetConstant(fanIndex, rpm));
}

JsonObject CountedEngine::hwSetAuto(std::int64_t fanIndex) {
    return countWrite(engine_.hwSetAuto(fanIndex));
}

JsonObject CountedEngine::countWrite(JsonObject reply) {
    auto ok = reply.find("ok");
    // Only a boolean true counts as confirmed; a missing "ok" or one of another type is a failed
    // write.
    if (ok != reply.end() && ok->second.is_boolean() && ok->second.get<bool>())
        ++fanWritesOk_;
    else
        ++fanWritesFailed_;
    return reply;
}

EngineRunCounts CountedEngine::counts() const {
    // Each counter is loaded separately, so the three may straddle a run in progress.
    return EngineRunCounts{failures_.load(), fanWritesOk_.load(), fanWritesFailed_.load()};
}
