/*
 * Renders one snapshot and its counters as a single metrics text. The writer appends to a string
 * owned by its caller: naming a family emits its header and sets the name that following samples
 * carry, so the header call must come first. Per-fan families come from a table whose callbacks
 * write their samples; sensors, overall state and counters are then written one family at a time.
 * Label text passes through the escaping function on its way out, while label names and help are
 * written as they are.
 */
#include "control/MetricsExposition.h"

#include "control/FanHealth.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>

namespace {

using Label = std::pair<const char*, std::string>;

class Exposition {
  public:
    explicit Exposition(std::string& out) : out_(out) {}

    void family(const char* name, const char* type, const char* help) {
        // Only the pointer is kept, so the name must outlive the samples that follow; string
        // literals do.
        name_ = name;
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }

    // One sample of the family named last.
    void sample(std::initializer_list<Label> labels, double value) {
        out_ += name_;
        if (labels.size() != 0) {
            // Opens the brace before the first label and turns into a comma after it, as in
            // {fan="0",name="Left"}; without labels no braces are written.
            char separator = '{';
            for (const auto& [label, text] : labels) {
                out_ += separator;
                out_ += label;
                out_ += "=\"";
                out_ += escapeLabelValue(text);
                out_ += '"';
                separator = ',';
            }
            out_ += '}';
        }
        out_ += ' ';
        appendNumber(value);
        out_ += '\n';
    }
    void sample(double value) { sample({}, value); }

  private:
    void appendNumber(double value) {
        // to_chars would spell these nan and inf, while the format's own spellings are NaN, +Inf
        // and -Inf.
        if (std::isnan(value)) {
            out_ += "NaN";
        } else if (std::isinf(value)) {
            out_ += value > 0 ? "+Inf" : "-Inf";
        } else {
            char text[32];
            // Gives the shortest text that reads back as the same double, with a point whatever
            // the locale: 54.3 stays 54.3. It adds no terminating null, hence the append up to the
            // end pointer.
            const auto end = std::to_chars(text, text + sizeof text, value).ptr;
            out_.append(text, end);
        }
    }

    std::string& out_;
    const char* name_ = "";
};

// The per-fan families, each a sample (or a few) for every fan: one more is one more entry.
struct FanFamily {
    const char* name;
    const char* type;
    const char* help;
    std::function<void(Exposition&, const SnapshotFan&, const std::string& index)> samples;
};

const FanFamily kFanFamilies[] = {
    {"ventrix_fan_speed_rpm", "gauge", "Fan speed the SMC reports, in RPM.",
     [](Exposition& e, const SnapshotFan& f, const std::string& index) {
         e.sample({{"fan", index}, {"name", f.reported.name}}, static_cast<double>(f.reported.actualRpm));
     }},
    {"ventrix_fan_target_rpm", "gauge", "Target speed the SMC holds for the fan, in RPM.",
     [](Exposition& e, const SnapshotFan& f, const std::string& index) {
         e.sample({{"fan", index}, {"name", f.reported.name}}, static_cast<double>(f.reported.targetRpm));
     }},
    {"ventrix_fan_min_rpm", "gauge", "Lowest speed of the fan, in RPM.",
     [](Exposition& e, const SnapshotFan& f, const std::string& index) {
         e.sample({{"fan", index}, {"name", f.reported.name}}, static_cast<double>(f.reported.minRpm));
     }},
    {"ventrix_fan_max_rpm", "gauge", "Highest speed of the fan, in RPM.",
     [](Exposition& e, const SnapshotFan& f, const std::string& index) {
         e.sample({{"fan", index}, {"name", f.reported.name}}, static_cast<double>(f.reported.maxRpm));
     }},
    {"ventrix_fan_manual", "gauge", "1 while the fan is forced to a speed, 0 under system control.",
     [](Exposition& e, const SnapshotFan& f, const std::string& index) {
         // Any mode other than the exact text "Auto" counts as forced.
         e.sample({{"fan", index}, {"name", f.reported.name}}, f.reported.mode == "Auto" ? 0 : 1);
     }},
    {"ventrix_fan_health", "gauge", "1 for the fan's current health: ok, stalled (not turning) or foreign (driven by another program).",
     [](Exposition& e, const SnapshotFan& f, const std::string& index) {
         // Writes all three states each time, so a series drops to 0 instead of vanishing when
         // health changes: a stalled fan gives ok 0, stalled 1, foreign 0.
         for (FanHealth state : {FanHealth::ok, FanHealth::stalled, FanHealth::foreign})
             e.sample({{"fan", index}, {"name", f.reported.name}, {"state", fanHealthName(state)}},
                      f.health == state ? 1 : 0);
     }},
};

double flag(bool value) {
    return value ? 1 : 0;
}

double count(std::uint64_t value) {
    // Whole numbers stay exact in a double up to 2^53.
    return static_cast<double>(value);
}

} // namespace

std::string escapeLabelValue(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    // One pass over the input, so a backslash added for a quote is not escaped again: a"b becomes
    // a\"b.
    for (char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string renderMetrics(const StateSnapshot& snapshot, const MetricsCounters& counters,
                          double pollTimestampSeconds) {
    std::string out;
    // A size estimate to spare reallocations, not a limit: 2 fans and 40 sensors reserve 2048 +
    // 1200 + 4800 = 8048 bytes.
    out.reserve(2048 + snapshot.fans.size() * 600 + snapshot.sensors.size() * 120);
    Exposition e(out);

    std::vector<std::string> indices;
    for (const SnapshotFan& fan : snapshot.fans)
        indices.push_back(std::to_string(fan.reported.index));
    // Families outside, fans inside: the format wants all samples of a family together under its
    // header. With no fans the headers still appear.
    for (const FanFamily& family : kFanFamilies) {
        e.family(family.name, family.type, family.help);
        for (std::size_t i = 0; i < snapshot.fans.size(); ++i)
            family.samples(e, snapshot.fans[i], indices[i]);
    }

    e.family("ventrix_temperature_celsius", "gauge", "Temperature of each sensor, in degrees Celsius.");
    for (const RawSMCSensor& sensor : snapshot.sensors)
        e.sample({{"key", sensor.key}, {"name", sensor.name}, {"group", sensor.group}}, sensor.celsius);

    e.family("ventrix_failsafe_engaged", "gauge", "1 while the thermal failsafe holds every fan at maximum.");
    e.sample(flag(snapshot.failsafeEngaged));
    e.family("ventrix_smc_connected", "gauge", "1 when the engine reached the SMC at the last poll.");
    e.sample(flag(snapshot.smcConnected));
    e.family("ventrix_fan_writes_permitted", "gauge", "1 when the privileged engine can write fan keys.");
    // Root alone is not enough: a refusal of fan writes turns this to 0.
    e.sample(flag(snapshot.isRoot && !snapshot.fanWritesRefused));
    e.family("ventrix_preset_info", "gauge", "The active preset, as a label.");
    // The value is constant; the information sits in the label.
    e.sample({{"preset", snapshot.settings.activePreset}}, 1);

    e.family("ventrix_polls_total", "counter", "Polls since the application started.");
    e.sample(count(counters.polls));
    e.family("ventrix_engine_failures_total", "counter",
             "Engine runs since start that left no usable output.");
    e.sample(count(counters.engine.failures));
    e.family("ventrix_fan_writes_total", "counter", "Fan writes since start, by result.");
    e.sample({{"result", "ok"}}, count(counters.engine.fanWritesOk));
    e.sample({{"result", "failed"}}, count(counters.engine.fanWritesFailed));
    e.family("ventrix_last_poll_timestamp_seconds", "gauge", "When the last poll finished, in Unix time.");
    e.sample(pollTimestampSeconds);
    return out;
}
