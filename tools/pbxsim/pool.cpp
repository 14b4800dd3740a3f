#include "tools/pbxsim/pool.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/pbxsim/defaults.h"

namespace pbxsim {

namespace {

class Reader {
public:
    explicit Reader(std::string data) : data_(std::move(data)) {}
    bool line(std::string& out) {
        if (pos_ >= data_.size()) return false;
        const std::size_t nl = data_.find('\n', pos_);
        if (nl == std::string::npos) return false;
        out = data_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return true;
    }
    bool byte(std::uint8_t& out) {
        if (pos_ >= data_.size()) return false;
        out = static_cast<std::uint8_t>(data_[pos_++]);
        return true;
    }
    bool u16(std::uint16_t& out) {
        std::uint8_t lo, hi;
        if (!byte(lo) || !byte(hi)) return false;
        out = static_cast<std::uint16_t>(lo | (hi << 8));
        return true;
    }
    bool block(std::size_t n, Bytes& out) {
        if (data_.size() - pos_ < n) return false;
        out.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                   data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return true;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

int leading_number(const std::string& s, std::size_t from = 0) {
    int v = 0;
    bool any = false;
    for (std::size_t i = from; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        any = true;
    }
    return any ? v : -1;
}

}  // namespace

bool read_pool_file(const std::string& path, ElementTable& table, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    Reader r(all.str());
    std::string line;
    if (!r.line(line)) { error = "no header line"; return false; }
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) { error = "header line without TAB"; return false; }
    const std::string source = line.substr(0, tab);
    if (source.compare(0, 6, "NV-Cfg") != 0) { error = "not a pool file"; return false; }
    const int fv = leading_number(line, tab + 3);
    if (fv < 10 || fv > 13) { error = "unsupported file format version"; return false; }
    const bool windows_file = source.compare(0, 10, "NV-Cfg Win") == 0;
    if (!r.line(line)) { error = "short header"; return false; }
    if (!r.line(line)) { error = "short header"; return false; }
    table.model_code = line.size() < 31 ? line : std::string();
    if (!r.line(line)) { error = "short header"; return false; }
    table.version = std::max(0, leading_number(line));
    const std::size_t bar = line.find('|');
    table.sub_revision = bar == std::string::npos ? 0 : std::max(0, leading_number(line, bar + 1));
    std::uint8_t count;
    if (!r.byte(count)) { error = "short header"; return false; }
    if (count > 15) { error = "module count out of range"; return false; }
    table.module_codes.clear();
    for (int i = 0; i < count; ++i) {
        std::uint16_t code;
        if (fv >= 12) {
            if (!r.u16(code)) { error = "short module list"; return false; }
        } else {
            std::uint8_t b;
            if (!r.byte(b)) { error = "short module list"; return false; }
            code = b;
        }
        table.module_codes.push_back(code);
    }
    if (fv < 12 && (count == 6 || count == 11)) table.module_codes.pop_back();
    std::uint8_t lf;
    if (!r.byte(lf)) { error = "short header"; return false; }
    if (!r.line(line)) { error = "no element count"; return false; }
    const int n = leading_number(line);
    if (n < 0) { error = "bad element count"; return false; }
    if (!r.line(table.remote_number)) { error = "no remote number line"; return false; }
    auto skip_block = [&r]() {
        std::uint16_t len;
        Bytes b;
        return r.u16(len) && r.block(len, b);
    };
    if (fv >= 11 && !skip_block()) { error = "short note block"; return false; }
    if (fv >= 13 && (!skip_block() || !skip_block())) { error = "short header text"; return false; }
    table.elements.clear();
    for (int i = 0; i < n; ++i) {
        std::uint8_t marker, module, element, length;
        std::uint16_t index;
        Bytes data;
        if (!r.byte(marker) || (marker != '$' && marker != '|')) { error = "bad element marker"; return false; }
        if (!r.byte(module) || !r.byte(element) || !r.u16(index) || !r.byte(length) || !r.block(length, data)) {
            error = "short element record";
            return false;
        }
        if (marker == '$') {
            std::uint8_t bar2, elen;
            Bytes extra;
            if (!r.byte(bar2) || bar2 != '|' || !r.byte(elen) || elen > 127 || !r.block(elen, extra)) {
                error = "bad extra data";
                return false;
            }
        }
        if (!r.byte(lf) || lf != '\n') { error = "element record without LF"; return false; }
        if (windows_file && module == '<') continue;
        if (module == 255 || element == 255) continue;
        table.set(module, element, index, std::move(data));
    }
    return true;
}

bool write_pool_file(const std::string& path, const ElementTable& table, std::string& error) {
    std::string out;
    out += "NV-Cfg web\tFV13\t\t\t\n";
    out += "65535\n";
    out += table.model_code + "\n";
    out += std::to_string(table.version) + "|" + std::to_string(table.sub_revision) + "\n";
    const std::size_t count = std::min<std::size_t>(table.module_codes.size(), 15);
    out += static_cast<char>(count);
    for (std::size_t i = 0; i < count; ++i) {
        out += static_cast<char>(table.module_codes[i] & 0xFF);
        out += static_cast<char>(table.module_codes[i] >> 8);
    }
    out += "\n";
    std::size_t written = 0;
    for (const auto& [key, data] : table.elements)
        if (data.size() <= 255) ++written;
    out += std::to_string(written) + "\n";
    out += table.remote_number + "\n";
    auto text_block = [&out](const std::string& s) {
        out += static_cast<char>(s.size() & 0xFF);
        out += static_cast<char>((s.size() >> 8) & 0xFF);
        out += s;
    };
    text_block("");
    text_block(table.model_code + " (simulated)");
    text_block("pbxsim");
    for (const auto& [key, data] : table.elements) {
        if (data.size() > 255) continue;
        out += '|';
        out += static_cast<char>(key.module);
        out += static_cast<char>(key.element);
        out += static_cast<char>(key.index & 0xFF);
        out += static_cast<char>(key.index >> 8);
        out += static_cast<char>(data.size());
        out.append(data.begin(), data.end());
        out += '\n';
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    f.close();
    if (!f) {
        error = "write failed: " + path;
        return false;
    }
    return true;
}

namespace {
Bytes text_bytes(const std::string& s, std::size_t width) {
    Bytes b(s.begin(), s.end());
    b.resize(width, 0);
    return b;
}
}  // namespace

ElementTable demo_table() {
    ElementTable t;
    t.model_code = defaults::kModelCode;
    t.version = defaults::kPoolVersion;
    t.sub_revision = defaults::kSubRevision;
    for (int code : defaults::kModuleCodes) t.module_codes.push_back(static_cast<std::uint16_t>(code));
    // System settings: country, language and a few switches.
    t.set(0, 0, 0, Bytes{0x31, 0x00, 0x01});
    t.set(0, 1, 0, text_bytes("Norvia demo PBX", 20));
    t.set(0, 2, 0, Bytes{0x02, 0x03, 0x0C, 0x0D, 0xF0});  // bytes the codec escapes
    // Lines: four external lines with their names.
    for (std::uint16_t i = 0; i < 4; ++i) {
        t.set(5, 0, i, Bytes{static_cast<std::uint8_t>(i + 1), 0x01});
        t.set(5, 1, i, text_bytes("Line " + std::to_string(i + 1), 12));
    }
    // Extensions 11..26: phone ports, names and number plan.
    for (std::uint16_t i = 0; i < 16; ++i) {
        t.set(10, 0, i, Bytes{static_cast<std::uint8_t>(i), 0x01, 0x00});
        t.set(15, 0, i, text_bytes("Ext " + std::to_string(11 + i), 16));
        t.set(15, 1, i, text_bytes(std::to_string(11 + i), 6));
    }
    // Phone keys of the first two phones.
    for (std::uint16_t i = 0; i < 20; ++i)
        t.set(40, static_cast<std::uint8_t>(i), 0, Bytes{0x01, static_cast<std::uint8_t>(i)});
    // A long element (timer table) that fills most of a frame on its own.
    Bytes timers(64);
    for (std::size_t i = 0; i < timers.size(); ++i) timers[i] = static_cast<std::uint8_t>(i);
    t.set(42, 0, 0, timers);
    return t;
}

}  // namespace pbxsim
