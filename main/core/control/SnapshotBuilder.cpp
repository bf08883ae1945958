/*
 * Gathers one poll's report, control decisions, history and settings into a snapshot for readers.
 * It only copies and decides nothing: each fan's health is simply entered as ok.
 */
#include "control/SnapshotBuilder.h"

StateSnapshot buildStateSnapshot(const SnapshotInputs& in) {
    const RawSMCResponse& report = in.report;
    StateSnapshot snapshot;
    snapshot.smcConnected = report.smcConnected;
    snapshot.smcStatusCode = report.smcStatusCode;
    snapshot.isRoot = in.isRoot;
    snapshot.hwModel = report.hwModel;
    snapshot.fanCount = report.fanCount;
    snapshot.fanWritesRefused = report.fanWritesRefused;

    snapshot.fans.reserve(report.fans.size());
    // Fans and entries are paired by position, not by fan index, and the shorter list ends the
    // loop.
    for (size_t i = 0; i < report.fans.size() && i < in.fanEntries.size(); ++i) {
        const FanControlEntry& control = in.fanEntries[i];
        snapshot.fans.push_back({report.fans[i], control.computedTargetRpm, control.mode, control.controlDetail,
                                 FanHealth::ok, control.curve});
    }
    snapshot.sensors = report.sensors;
    snapshot.history = in.history;

    // The presets are shared through the pointer, not copied.
    snapshot.customPresets = in.customPresets;

    snapshot.failsafeEngaged = in.failsafeEngaged;
    snapshot.settings = in.settings;
    snapshot.lastHwWrite = in.lastHwWrite;
    return snapshot;
}
