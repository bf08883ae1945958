#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A simulated Mac's machine file: its model, SMC keys and simulated behaviour.
// Rendering gives back the original text with only the changed key lines rewritten.
class MachineFile {
  public:
    struct Key {
        std::string type;
        std::vector<uint8_t> bytes;
        size_t line;
        bool upperCaseHex;
        bool changed = false;
    };

    // Nothing when any line is malformed, a key is listed twice or an option is unknown.
    static std::optional<MachineFile> parse(const std::string& text);

    const std::optional<std::string>& model() const { return model_; }
    bool writesNeedRoot() const { return writesNeedRoot_; }
    unsigned confirmAfter() const { return confirmAfter_; }
    bool isReadOnly(const std::string& key) const { return readOnlyKeys_.count(key) != 0; }
    // The simulated CPU load in percent, when the file sets one.
    std::optional<unsigned> load() const { return load_; }
    // The fans the simulator keeps from turning ("option stall 0,1"); the engine ignores them.
    const std::set<unsigned>& stalledFans() const { return stalledFans_; }

    const std::map<std::string, Key>& keys() const { return keys_; }

    const Key* find(const std::string& key) const;
    // Replaces the key's bytes; the size never changes.
    void setBytes(const std::string& key, const std::vector<uint8_t>& bytes);
    // The key's value as a number; nothing when the key is missing or its type is not decoded.
    std::optional<double> number(const std::string& key) const;
    // Stores a number in the key's own type and size; false when the key is missing or its
    // type is not one numbers are written in.
    bool setNumber(const std::string& key, double value);
    // Rewrites the load option's line, or adds one at the end.
    void setLoad(unsigned percent);
    // Adds the fan to the stall option's list or takes it off; the line goes with its last fan.
    void setStalled(unsigned fanIndex, bool stalled);

    std::string render() const;

  private:
    bool parseLine(const std::string& line, size_t index);
    bool parseKeyLine(const std::string& line, size_t index);
    bool parseOptionLine(const std::string& rest, size_t index);
    bool parseStallList(const std::string& list, size_t index);

    std::vector<std::string> lines_;
    bool endsWithNewline_ = true;
    std::map<std::string, Key> keys_;
    std::optional<std::string> model_;
    bool writesNeedRoot_ = false;
    unsigned confirmAfter_ = 1;
    std::set<std::string> readOnlyKeys_;
    std::optional<unsigned> load_;
    std::optional<size_t> loadLine_;
    std::set<unsigned> stalledFans_;
    std::optional<size_t> stallLine_;
};
