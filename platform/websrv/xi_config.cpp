// The kit configuration table.
#include <cstring>
#include <map>

#include "platform/sfl/sfl_config.h"
#include "platform/websrv/websrv.h"
#include "platform/websrv/xi_internal.h"

namespace {

sfl_symtab *g_config = nullptr;

// Built on the first call and kept until the program ends, so pointers into its values stay valid.
const std::map<std::string, std::string, std::less<>> &builtin_defaults() {
    static const std::map<std::string, std::string, std::less<>> d = {
        {"server:defaults", "defaults.cfg"},  {"security:webmask", "*"},    {"ftp:enabled", "0"},
        {"serverlog:filename", "access.log"}, {"http:header-max", "16384"}, {"http:body-max", "67108864"},
        {"http:body-inline", "262144"},       {"http:keep-alive", "15"},    {"http:app-timeout", "120"},
        {"server:max_connections", "500"},
    };
    return d;
}

}  // namespace

int xi_config_load(const char *filename) {
    sfl_symtab *table = xi_config_table();
    bool ok = filename && sfl_config_file_load(table, filename);
    // The file named by "server:defaults" is loaded into the same table
    // afterwards: where both files set a key, the defaults file's value wins.
    std::string defaults = xi_config_value("server:defaults");
    // The return value covers the named file alone: a defaults file that fails to load does not
    // turn success into failure.
    if (!defaults.empty()) sfl_config_file_load(table, defaults);
    return ok ? 1 : 0;
}

// The table wins over the built-in defaults, even with an empty value; an unknown or null name
// gives "", never null. A pointer from the table refers to the symbol's own string, so copy it
// before the table is changed or released.
const char *xi_config_value(const char *name) {
    if (!name) return "";
    if (g_config) {
        if (sfl_symbol *s = sfl_symtab_find(g_config, name)) return s->value.c_str();
    }
    auto &d = builtin_defaults();
    auto it = d.find(std::string_view(name));
    return it == d.end() ? "" : it->second.c_str();
}

void xi_config_set(const char *name, const char *value) {
    if (!name) return;
    sfl_symtab_put(xi_config_table(), name, value ? value : "");
    xi_internal::config_changed(name);
}

sfl_symtab *xi_config_table() {
    if (!g_config) g_config = sfl_symtab_new();
    return g_config;
}

void xi_config_release() {
    sfl_symtab_delete(g_config);
    g_config = nullptr;
}

namespace xi_internal {

// Built-in defaults are left out. Entries a=1 and b=2 give a=1 NUL b=2 NUL NUL; an empty table
// gives a single NUL.
std::string config_block() {
    std::string out;
    if (g_config) {
        sfl_symtab_each(g_config, [&out](const sfl_symbol &s) {
            out += s.name;
            out += '=';
            out += s.value;
            out += '\0';
            return true;
        });
    }
    out += '\0';
    return out;
}

std::map<std::string, std::string> config_aliases() {
    std::map<std::string, std::string> out;
    if (g_config) {
        sfl_symtab_each(g_config, [&out](const sfl_symbol &s) {
            // The prefix is six characters long: "alias:docs" yields "docs", while a bare "alias:"
            // or an empty folder is skipped.
            if (s.name.rfind("alias:", 0) == 0 && s.name.size() > 6 && !s.value.empty())
                out[s.name.substr(6)] = s.value;
            return true;
        });
    }
    return out;
}

long config_number(const char *name, long fallback) {
    const char *v = xi_config_value(name);
    char *end = nullptr;
    long n = std::strtol(v, &end, 10);
    // "15" is accepted; "", "15s" and "-1" give the fallback. A built-in default counts as
    // present, so it is used before the fallback.
    if (!*v || !end || *end != '\0' || n < 0) return fallback;
    return n;
}

}  // namespace xi_internal
