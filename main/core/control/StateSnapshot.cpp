#include "control/StateSnapshot.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A compact JSON writer for the snapshot, which the dashboard receives every poll.
class CompactWriter {
  public:
    explicit CompactWriter(std::string& out) : out_(out) {}

    // The snapshot's own member names, whose length the compiler knows.
    template <size_t N> CompactWriter& key(const char (&name)[N]) {
        separate();
        char quoted[N + 2]; // "name": in one append
        quoted[0] = '"';
        std::memcpy(quoted + 1, name, N - 1);
        quoted[N] = '"';
        quoted[N + 1] = ':';
        out_.append(quoted, N + 2);
        first_ = true; // the value follows without a comma
        return *this;
    }
    CompactWriter& value(bool v) { return raw(v ? "true" : "false"); }
    CompactWriter& value(std::int64_t v) {
        char text[24];
        return raw(std::string_view(
            text, static_cast<size_t>(std::to_chars(text, text + sizeof text, v).ptr - text)));
    }
    CompactWriter& value(double v) {
        if (!std::isfinite(v))
            return raw("null");
        separate();
        appendDouble(v);
        return *this;
    }
    CompactWriter& value(const std::vector<std::string>& texts) {
        open('[');
        for (const std::string& text : texts)
            value(text);
        return close(']');
    }
    // A member name of ours that needs no escape, such as a settings key.
    CompactWriter& plainKey(std::string_view name) {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        first_ = true;
        return *this;
    }
    // Keys chosen by the user, such as a preset's fan keys, are escaped like any text.
    CompactWriter& key(const std::string& name) {
        value(name);
        out_ += ':';
        first_ = true;
        return *this;
    }
    CompactWriter& value(const std::string& v) {
        separate();
        out_ += '"';
        // Runs that need no escape are copied whole; most texts are one run.
        size_t run = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            const auto c = static_cast<unsigned char>(v[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            out_.append(v, run, i - run);
            run = i + 1;
            appendEscaped(c);
        }
        out_.append(v, run, v.size() - run);
        out_ += '"';
        return *this;
    }
    // Anything else goes through the generic writer; invalid text is replaced, never thrown.
    CompactWriter& value(const JsonValue& v) {
        return raw(v.dump(-1, ' ', false, JsonValue::error_handler_t::replace));
    }
    CompactWriter& open(char bracket) {
        separate();
        out_ += bracket;
        first_ = true;
        return *this;
    }
    CompactWriter& close(char bracket) {
        out_ += bracket;
        first_ = false;
        return *this;
    }

  private:
    // The shortest digits that read back as v, laid out as the generic writer lays them out:
    // plain notation for decimal exponents from -4 to 15, else d.ddde+XX; whole numbers keep ".0".
    void appendDouble(double v) {
        char text[40];
        // Most readings lie where both layouts agree: the shortest fixed digits, ".0" when whole.
        const double magnitude = std::fabs(v);
        // Zero is tested separately because its magnitude fails the lower limit; -0.0 passes the
        // test too and comes out as -0.0. A value of 45.5 stays 45.5, while 45 gains its ".0"
        // below.
        if (v == 0.0 || (magnitude >= 1e-4 && magnitude < 1e15)) {
            char* last = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr;
            out_.append(text, last);
            if (std::find(text, last, '.') == last)
                out_.append(".0", 2);
            return;
        }
        // Very small and very large values get here, such as 1.5e-07 or 1e+15. The text is taken
        // apart into sign, digits and exponent so that it can be laid out again.
        char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
        std::string_view written(text, static_cast<size_t>(end - text));
        if (written.front() == '-') {
            out_ += '-';
            written.remove_prefix(1);
        }
        // For 1.5e-07, e is 3, digits becomes "15" and exponent -7, so k is 2 and n is -6 below.
        const size_t e = written.find('e');
        std::string digits(written.substr(0, e));
        if (digits.size() > 1)
            digits.erase(1, 1); // the decimal point after the first digit
        int exponent = 0;
        // from_chars() takes a minus sign but no plus sign, so a plus is stepped over.
        std::from_chars(written.data() + e + (written[e + 1] == '+' ? 2 : 1), written.data() + written.size(),
                        exponent);
        const int k = static_cast<int>(digits.size());
        const int n = exponent + 1; // where the decimal point goes, counted from the first digit
        if (k <= n && n <= 15) {
            out_ += digits;
            out_.append(static_cast<size_t>(n - k), '0');
            out_ += ".0";
        } else if (0 < n && n <= 15) {
            out_.append(digits, 0, static_cast<size_t>(n));
            out_ += '.';
            out_.append(digits, static_cast<size_t>(n));
        } else if (-4 < n && n <= 0) {
            out_ += "0.";
            out_.append(static_cast<size_t>(-n), '0');
            out_ += digits;
        } else {
            // Digits "15" with exponent -7 give 1.5e-07; a single digit gets no point, as in
            // 1e+15. The exponent has at least two digits, and three where needed, as in 1e-300.
            out_ += digits[0];
            if (k > 1) {
                out_ += '.';
                out_.append(digits, 1);
            }
            char exponentText[16];
            std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+',
                          std::abs(exponent));
            out_ += exponentText;
        }
    }

    void appendEscaped(unsigned char c) {
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        case '\b':
            out_ += "\\b";
            break;
        case '\f':
            out_ += "\\f";
            break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out_ += escaped;
        }
        }
    }

    CompactWriter& raw(std::string_view text) {
        separate();
        out_ += text;
        return *this;
    }
    void separate() {
        // first_ is true at the start, after an opening bracket and after a key, the places where
        // no comma may stand. Whatever is written next clears it, so the item after that gets its
        // comma.
        if (!first_)
            out_ += ',';
        first_ = false;
    }

    std::string& out_;
    bool first_ = true;
};

// The curve a fan followed: its sensors, how they combine, the reading and the curve's ends.
void writeCurve(CompactWriter& w, const CurveReading& curve) {
    w.open('{')
        .key("combine")
        .value(curve.combine)
        .key("max_temp")
        .value(curve.maxTemp)
        .key("min_temp")
        .value(curve.minTemp)
        .key("reading_c")
        .value(curve.readingC)
        .key("sensor_keys")
        .value(curve.sensorKeys)
        .close('}');
}

void writeFan(CompactWriter& w, const SnapshotFan& fan) {
    w.open('{')
        .key("actual_rpm")
        .value(fan.reported.actualRpm)
        .key("computed_target_rpm")
        .value(fan.computedTargetRpm)
        .key("control_detail")
        .value(fan.controlDetail);
    if (fan.curve) {
        w.key("curve");
        writeCurve(w, *fan.curve);
    }
    w.key("health")
        .value(std::string(fanHealthName(fan.health)))
        .key("index")
        .value(fan.reported.index)
        .key("max_rpm")
        .value(fan.reported.maxRpm)
        .key("min_rpm")
        .value(fan.reported.minRpm)
        .key("mode")
        .value(fan.mode)
        .key("name")
        .value(fan.reported.name)
        .key("target_rpm")
        .value(fan.reported.targetRpm)
        .close('}');
}

void writeSensor(CompactWriter& w, const RawSMCSensor& sensor) {
    w.open('{')
        .key("celsius")
        .value(sensor.celsius)
        .key("fahrenheit")
        .value(sensor.fahrenheit)
        .key("group")
        .value(sensor.group)
        .key("icon")
        .value(sensor.icon)
        .key("key")
        .value(sensor.key)
        .key("name")
        .value(sensor.name)
        .key("type")
        .value(sensor.type)
        .close('}');
}

// The text of each history sample, kept from one snapshot's text to the next: a poll's history is
// the last one's moved on by a sample, so all but the newest are written already.
class HistorySampleTexts {
  public:
    // Walks the new history and the last call's texts side by side, both forward only. With texts
    // for A, B and C and a history of B, C and D, A is passed over, B and C are reused and D is
    // formatted. If a sample is not found, next stands at the end, so that sample and those after
    // it are formatted anew; the output is the same and only time is lost.
    void write(std::string& out, const std::vector<HistorySample>& history) {
        current_.clear();
        size_t next = 0; // where the last texts are searched from: samples keep their order
        for (const HistorySample& sample : history) {
            while (next < previous_.size() && !sameBits(previous_[next].first, sample))
                ++next;
            if (next < previous_.size()) {
                // The text is moved out, so the old entry no longer holds a dependable value; next
                // has already gone past it and it is not read again.
                current_.push_back(std::move(previous_[next++]));
            } else {
                std::string text;
                CompactWriter(text)
                    .open('{')
                    .key("rpm")
                    .value(sample.rpm)
                    .key("temp_c")
                    .value(sample.tempC)
                    .key("ts")
                    .value(sample.timestamp)
                    .close('}');
                current_.emplace_back(sample, std::move(text));
            }
            // Compares addresses, not contents, so a later sample equal to the first still gets
            // its comma. With an empty history the loop body, and so front(), is not reached.
            if (&sample != &history.front())
                out += ',';
            out += current_.back().second;
        }
        std::swap(previous_, current_);
    }

  private:
    // -0.0 and 0.0 compare equal but read differently.
    static bool sameBits(const HistorySample& a, const HistorySample& b) {
        // Comparing bits also lets a NaN match itself, which == would not, so the samples after it
        // can still be reused.
        return std::bit_cast<std::uint64_t>(a.timestamp) == std::bit_cast<std::uint64_t>(b.timestamp) &&
               std::bit_cast<std::uint64_t>(a.tempC) == std::bit_cast<std::uint64_t>(b.tempC) &&
               a.rpm == b.rpm;
    }

    std::vector<std::pair<HistorySample, std::string>> previous_;
    std::vector<std::pair<HistorySample, std::string>> current_;
};

// The members FanRule::toJson() gives.
void writeRule(CompactWriter& w, const FanRule& rule) {
    w.open('{');
    if (rule.maxTemp)
        w.key("max_temp").value(*rule.maxTemp);
    if (rule.minTemp)
        w.key("min_temp").value(*rule.minTemp);
    w.key("mode").value(rule.mode);
    if (rule.rpm)
        w.key("rpm").value(*rule.rpm);
    if (rule.sensorKey)
        w.key("sensor_key").value(*rule.sensorKey);
    if (rule.sensorKeys)
        w.key("sensor_keys").value(*rule.sensorKeys);
    if (rule.combine)
        w.key("combine").value(*rule.combine);
    w.close('}');
}

void writePreset(CompactWriter& w, const SnapshotPreset& preset) {
    w.open('{').key("fans").open('{');
    for (const auto& [key, rule] : preset.rules) {
        w.key(key);
        writeRule(w, rule);
    }
    w.close('}').key("name").value(preset.name).key("summary").value(preset.summary).close('}');
}

} // namespace

std::string StateSnapshot::toCompactJson() const {
    std::string out;
    out.reserve(4096 + sensors.size() * 160 + history.size() * 56);
    CompactWriter w(out);
    w.open('{').key("custom_presets").open('[');
    for (const SnapshotPreset& preset : *customPresets)
        writePreset(w, preset);
    w.close(']').key("failsafe_engaged").value(failsafeEngaged).key("fan_count").value(fanCount);
    if (fanWritesRefused)
        w.key("fan_writes_refused").value(*fanWritesRefused);
    w.key("fans").open('[');
    for (const SnapshotFan& fan : fans)
        writeFan(w, fan);
    w.close(']').key("history").open('[');
    // Each thread that writes snapshots (the control queue, the main thread) keeps its own texts.
    thread_local HistorySampleTexts historyTexts;
    historyTexts.write(out, history);
    w.close(']')
        .key("hw_model")
        .value(hwModel)
        .key("is_fanless")
        .value(fanCount == 0)
        .key("is_root")
        .value(isRoot);
    if (lastHwWrite)
        w.key("last_hw_write").value(JsonValue(*lastHwWrite));
    if (saveError)
        w.key("save_error").value(*saveError);
    w.key("sensors").open('[');
    for (const RawSMCSensor& sensor : sensors)
        writeSensor(w, sensor);
    w.close(']').key("smc_connected").value(smcConnected).key("smc_status_code").value(smcStatusCode);
    VentrixSettings::forEachField(settings, [&](const SettingsField& field, const auto& member) {
        if (field.shown)
            w.plainKey(field.key).value(member);
    });
    w.close('}');
    return out;
}
