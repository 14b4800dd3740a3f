// Fuzz target: the key template file buttons.tpl. Any file loads into the
// store (a malformed one leaves it empty) and the filled-in store saves.
// The empty key that fills the store comes from a stand-in for the pages'
// key functions.
#include "cmake/fuzz_input.h"
#include "server/pbxmodel/pbx_btntpl.h"
#include "server/pbxmodel/pbx_page_services.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool in_scratch = chdir(nvfuzz::scratch().c_str()) == 0;
    if (!in_scratch)
        std::abort();
    if (!pbx_page_services_get()) {
        pbx_page_services pages;
        pages.key_row = [](const cfg_pool*, int type, int, int) {
            return pbx_key_row{static_cast<uint8_t>(type), 0, {0xFF, 0xFF, 0}};
        };
        pbx_set_page_services(pages);
    }
    nvfuzz::as_file("buttons.tpl", data, size);
    pbxbtntp_create("buttons.tpl");
    pbxbtntp_load();
    (void)pbxbtntp_pool();
    pbxbtntp_save();
    pbxbtntp_free();
    return 0;
}
