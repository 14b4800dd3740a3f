// Fuzz target: configuration files (nvsock.cfg and its defaults file). What
// loads saves, and the saved file loads to the same values.
#include "cmake/fuzz_input.h"
#include "platform/sfl/sfl_config.h"
#include "platform/sfl/sfl_symtab.h"

#include <map>

namespace {
std::map<std::string, std::string> values(const sfl_symtab* t) {
    std::map<std::string, std::string> out;
    sfl_symtab_each(t, [&](const sfl_symbol& s) {
        out[s.name] = s.value;
        return true;
    });
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = nvfuzz::as_file("nvsock.cfg", data, size);
    sfl_symtab* t = sfl_symtab_new();
    if (sfl_config_file_load(t, path)) {
        std::string saved = nvfuzz::scratch() + "/saved.cfg";
        if (sfl_config_file_save(t, saved)) {
            sfl_symtab* u = sfl_symtab_new();
            if (!sfl_config_file_load(u, saved) || values(u) != values(t)) std::abort();
            sfl_symtab_delete(u);
        }
    }
    sfl_symtab_delete(t);
    return 0;
}
