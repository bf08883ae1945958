/*
 * Splits a machine file into lines kept word for word, and parses each into a key, the model or an
 * option. Keys, the load option and the stall option remember the index of their line. A changed
 * key is only marked, and its line is rebuilt when rendering, while the load and stall setters
 * edit the stored lines directly. The stored indexes must therefore stay in step with the lines
 * whenever one is removed. Numbers pass through the SMC value codec, so a key keeps its type and
 * size.
 */
#include "MachineFile.h"

#include "../SMCValue.h"

#include <cstring>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_blank(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

// Accepts one to nine decimal digits and no sign or space. The largest value, 999999999, fits a
// 32-bit unsigned, so the sum can't overflow. The output is written only on success.
bool parse_whole_number(const std::string& text, unsigned& out) {
    if (text.empty() || text.size() > 9)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    out = value;
    return true;
}

} // namespace

std::optional<MachineFile> MachineFile::parse(const std::string& text) {
    MachineFile file;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            file.lines_.push_back(text.substr(start));
            // Remembered so that rendering leaves the final newline off again.
            file.endsWithNewline_ = false;
            break;
        }
        file.lines_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < file.lines_.size(); ++i)
        if (!file.parseLine(file.lines_[i], i))
            return std::nullopt;
    return file;
}

bool MachineFile::parseLine(const std::string& line, size_t index) {
    // An empty line counts as blank, so the first character is read only when there is one.
    if (is_blank(line) || line[0] == '#')
        return true;
    if (starts_with(line, "key "))
        return parseKeyLine(line, index);
    if (starts_with(line, "option "))
        return parseOptionLine(line.substr(7), index);
    if (starts_with(line, "model ")) {
        if (model_)
            return false;
        model_ = line.substr(6);
        return true;
    }
    return false;
}

// "key KKKK TTTT HEX": fixed columns, so key and type may hold spaces.
bool MachineFile::parseKeyLine(const std::string& line, size_t index) {
    // In "key F0Md ui8  01" the key fills columns 4 to 7, the type 9 to 12, and the hex starts at
    // 14. A line of exactly 13 characters is a key without bytes.
    if (line.size() < 13 || line[8] != ' ')
        return false;
    if (line.size() > 13 && line[13] != ' ')
        return false;
    std::string hex = line.size() > 14 ? line.substr(14) : std::string();
    // Two digits make a byte, so 64 digits cap a value at 32 bytes.
    if (hex.size() % 2 != 0 || hex.size() > 64)
        return false;

    Key key{line.substr(9, 4), {}, index, false};
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit(hex[i]);
        int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        key.bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    // One capital digit is enough to have the whole value written back in capitals.
    for (char c : hex)
        if (c >= 'A' && c <= 'F')
            key.upperCaseHex = true;
    // Inserting fails when the key is already present, which rejects the whole file.
    return keys_.emplace(line.substr(4, 4), std::move(key)).second;
}

bool MachineFile::parseOptionLine(const std::string& rest, size_t index) {
    if (rest == "writes any") {
        writesNeedRoot_ = false;
        return true;
    }
    if (rest == "writes root") {
        writesNeedRoot_ = true;
        return true;
    }
    if (starts_with(rest, "confirm-after "))
        return parse_whole_number(rest.substr(14), confirmAfter_) && confirmAfter_ >= 1;
    if (starts_with(rest, "load ")) {
        unsigned percent = 0;
        if (!parse_whole_number(rest.substr(5), percent) || percent > 100)
            return false;
        load_ = percent;
        // With several load lines the last one wins, and it is also the one setLoad rewrites.
        loadLine_ = index;
        return true;
    }
    if (starts_with(rest, "stall "))
        return !stallLine_ && parseStallList(rest.substr(6), index);
    // Nine characters of prefix plus a four-character key, which may contain spaces.
    if (starts_with(rest, "readonly ") && rest.size() == 13) {
        readOnlyKeys_.insert(rest.substr(9, 4));
        return true;
    }
    return false;
}

// Whole numbers separated by single commas, at least one.
bool MachineFile::parseStallList(const std::string& list, size_t index) {
    std::set<unsigned> fans;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        unsigned fan = 0;
        // For "0,1" the first pass takes one character from 0, and the second starts at 2 and
        // takes the rest. An empty piece, as in "0,,1" or after a trailing comma, fails to parse.
        if (!parse_whole_number(list.substr(start, comma == std::string::npos ? comma : comma - start), fan))
            return false;
        fans.insert(fan);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Stored only once the whole list has parsed; repeated fans collapse in the set.
    stalledFans_ = std::move(fans);
    stallLine_ = index;
    return true;
}

const MachineFile::Key* MachineFile::find(const std::string& key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : &it->second;
}

void MachineFile::setBytes(const std::string& key, const std::vector<uint8_t>& bytes) {
    auto it = keys_.find(key);
    if (it == keys_.end() || it->second.bytes.size() != bytes.size())
        return;
    // Writing the same bytes leaves the key unmarked, so its line keeps its original text.
    if (it->second.bytes != bytes) {
        it->second.bytes = bytes;
        it->second.changed = true;
    }
}

namespace {

// Parsing guarantees a four-character type and at most 32 bytes, which these copies rely on.
SMCKeyValue record_of(const MachineFile::Key& key) {
    SMCKeyValue value{};
    std::memcpy(value.typeText, key.type.data(), 4);
    value.dataSize = static_cast<uint32_t>(key.bytes.size());
    std::memcpy(value.bytes, key.bytes.data(), key.bytes.size());
    return value;
}

} // namespace

std::optional<double> MachineFile::number(const std::string& key) const {
    const Key* entry = find(key);
    if (entry == nullptr)
        return std::nullopt;
    // The decoder's -1.0 marks a type it does not read.
    const double value = decode_smc_value(record_of(*entry));
    if (value == -1.0)
        return std::nullopt;
    return value;
}

bool MachineFile::setNumber(const std::string& key, double number) {
    const Key* entry = find(key);
    if (entry == nullptr)
        return false;
    // The encoder starts from the key's current record, so it knows which type and size to write.
    // If it refuses, the key stays as it was.
    SMCKeyValue value = record_of(*entry);
    if (!encode_smc_value(number, value))
        return false;
    setBytes(key, std::vector<uint8_t>(value.bytes, value.bytes + value.dataSize));
    return true;
}

void MachineFile::setLoad(unsigned percent) {
    const std::string line = "option load " + std::to_string(percent);
    if (loadLine_) {
        lines_[*loadLine_] = line;
    } else {
        // The index is taken before the line is appended, so it names the new line.
        loadLine_ = lines_.size();
        lines_.push_back(line);
    }
    load_ = percent;
}

void MachineFile::setStalled(unsigned fanIndex, bool stalled) {
    if (stalled)
        stalledFans_.insert(fanIndex);
    else
        stalledFans_.erase(fanIndex);

    if (stalledFans_.empty()) {
        if (!stallLine_)
            return;
        // Every later line moves up by one.
        const size_t removed = *stallLine_;
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(removed));
        // With the stall line at index 3, a key at 5 moves to 4 and one at 2 stays. A missed index
        // would make a later rewrite hit the wrong line.
        for (auto& [name, key] : keys_)
            if (key.line > removed)
                --key.line;
        if (loadLine_ && *loadLine_ > removed)
            --*loadLine_;
        stallLine_.reset();
        return;
    }
    std::string line = "option stall ";
    // Only the first number follows the space, so fans 0 and 1 give "option stall 0,1".
    for (unsigned fan : stalledFans_)
        line += (line.back() == ' ' ? "" : ",") + std::to_string(fan);
    if (stallLine_) {
        lines_[*stallLine_] = line;
    } else {
        stallLine_ = lines_.size();
        lines_.push_back(line);
    }
}

std::string MachineFile::render() const {
    // Maps each line to the changed key that replaces it; a null entry means the stored line is
    // copied as it is.
    std::vector<const std::string*> keyAtLine(lines_.size(), nullptr);
    for (const auto& [name, key] : keys_)
        if (key.changed)
            keyAtLine[key.line] = &name;

    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (keyAtLine[i] == nullptr) {
            out += lines_[i];
        } else {
            const Key& key = keys_.at(*keyAtLine[i]);
            const char* digits = key.upperCaseHex ? upper : lower;
            out += "key " + *keyAtLine[i] + " " + key.type + " ";
            for (uint8_t byte : key.bytes) {
                out += digits[byte >> 4];
                out += digits[byte & 0xF];
            }
        }
        // Lines before the last need their newline even if the file had no final one, since a
        // setter may have appended a line.
        if (i + 1 < lines_.size() || endsWithNewline_)
            out += '\n';
    }
    return out;
}
