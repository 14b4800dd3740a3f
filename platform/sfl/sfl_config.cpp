#include "platform/sfl/sfl_config.h"

#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "platform/sfl/sfl_file.h"

namespace {

std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool is_comment(std::string_view line) {
    return !line.empty() && (line[0] == ';' || line[0] == '#');
}

// A value needs quotes when the loader would otherwise change it.
bool needs_quotes(std::string_view value) {
    if (value.empty()) return false;
    if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
        value.back() == '\t')
        return true;
    return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

// The leading block of comment and blank lines of the existing file, ending
// before the first line that is neither (a trailing run of blank lines is
// dropped: the writer puts its own separation).
std::string leading_comment_block(const std::string& path) {
    auto content = sfl_file_read_all(path);
    if (!content) return "";
    std::string block;
    std::string pending_blanks;
    std::istringstream in(*content);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view trimmed = trim(line);
        if (trimmed.empty()) {
            if (!block.empty()) pending_blanks += "\n";
            continue;
        }
        if (!is_comment(trimmed)) break;
        block += pending_blanks;
        pending_blanks.clear();
        block += line;
        block += "\n";
    }
    return block;
}

// Reads the entries of a configuration text in order: "section:key" names for
// keys below a section line, plain keys before the first one.
void parse_entries(const std::string& content,
                   const std::function<void(const std::string&, std::string_view)>& put) {
    std::string section;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = trim(line);
        if (text.empty() || is_comment(text)) continue;
        if (text.front() == '[') {
            auto close = text.find(']');
            if (close != std::string_view::npos) {
                section.assign(trim(text.substr(1, close - 1)));
                continue;
            }
        }
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;  // not an entry: skipped
        std::string_view key = trim(text.substr(0, equals));
        std::string_view value = trim(text.substr(equals + 1));
        if (key.empty()) continue;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        put(section.empty() ? std::string(key) : section + ":" + std::string(key), value);
    }
}

}  // namespace

bool sfl_config_file_load(sfl_symtab* table, const std::string& path) {
    if (!table) return false;
    auto content = sfl_file_read_all(path);
    if (!content) return false;
    parse_entries(*content, [table](const std::string& name, std::string_view value) {
        sfl_symtab_put(table, name, value);
    });
    return true;
}

bool sfl_config_file_save(const sfl_symtab* table, const std::string& path, std::string* error) {
    if (!table) {
        if (error) *error = "no table";
        return false;
    }
    // Sections in the order of their first key; keys without a section first.
    std::vector<std::string> sections;
    std::vector<std::vector<const sfl_symbol*>> members;
    std::vector<const sfl_symbol*> bare;
    bool bad_value = false;
    std::string bad_name;
    sfl_symtab_each(table, [&](const sfl_symbol& symbol) {
        if (symbol.value.find_first_of("\r\n") != std::string::npos) {
            bad_value = true;
            bad_name = symbol.name;
            return false;
        }
        auto colon = symbol.name.find(':');
        if (colon == std::string::npos) {
            bare.push_back(&symbol);
            return true;
        }
        std::string section = symbol.name.substr(0, colon);
        std::size_t i = 0;
        while (i < sections.size() && sections[i] != section) ++i;
        if (i == sections.size()) {
            sections.push_back(section);
            members.emplace_back();
        }
        members[i].push_back(&symbol);
        return true;
    });
    if (bad_value) {
        if (error) *error = "value of " + bad_name + " holds a line break";
        return false;
    }
    std::string out = leading_comment_block(path);
    auto write_entry = [&out](std::string_view key, const std::string& value) {
        out.append(key);
        out += '=';
        if (needs_quotes(value)) {
            out += '"';
            out += value;
            out += '"';
        } else {
            out += value;
        }
        out += '\n';
    };
    for (const sfl_symbol* symbol : bare) write_entry(symbol->name, symbol->value);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!out.empty()) out += '\n';
        out += "[" + sections[i] + "]\n";
        for (const sfl_symbol* symbol : members[i])
            write_entry(std::string_view(symbol->name).substr(sections[i].size() + 1),
                        symbol->value);
    }
    // Names the file form cannot hold (a section name with ":" or "]", a key
    // with "=", a leading comment sign or blanks) would load back as other
    // entries: such a table is refused rather than written changed.
    std::map<std::string, std::string> written;
    parse_entries(out, [&written](const std::string& name, std::string_view value) {
        written[name] = std::string(value);
    });
    std::size_t count = 0;
    bool same = true;
    sfl_symtab_each(table, [&](const sfl_symbol& symbol) {
        ++count;
        auto it = written.find(symbol.name);
        same = it != written.end() && it->second == symbol.value;
        return same;
    });
    if (!same || count != written.size()) {
        if (error) *error = "a name cannot be written in the file form";
        return false;
    }
    return sfl_file_replace(path, out, error);
}
