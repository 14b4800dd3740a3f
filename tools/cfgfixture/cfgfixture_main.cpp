// cfgfixture <fixture.txt> <pool.nvf> [<language>]: writes a fixture PBX of
// the configuration page tests as a pool file, for the simulated PBX to play
// (pbxsim --pool) in the browser tests and in scripts/run. With a language
// the defaults that hold a text (names of extension slot 0, LCR zones and
// carriers) get that language's texts from pbx_<language>.lng in the
// current folder, as a server in that language writes them; without one
// they hold their keys.
#include <cstdio>
#include <string>

#include "server/cfgpages/cfg_page_services.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxmodel/pbx_texts.h"
#include "tools/cfgfixture/cfg_fixture_read.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: cfgfixture <fixture.txt> <pool.nvf> [<language>]\n");
        return 2;
    }
    if (argc == 4 && !pbx_texts_load(argv[3])) {
        std::fprintf(stderr, "cfgfixture: no texts for the language %s\n", argv[3]);
        return 1;
    }
    pbx_set_page_services(cfg_page_services());
    cfg_pool* pool = cfgp_new("fixture", "cfgfixture");
    std::string error;
    int rc = 0;
    if (!cfg_fixture_read(pool, argv[1], &error)) {
        std::fprintf(stderr, "cfgfixture: %s\n", error.c_str());
        rc = 1;
    } else if (cfgp_save_file(pool, argv[2]) != 1) {
        std::fprintf(stderr, "cfgfixture: cannot write %s\n", argv[2]);
        rc = 1;
    }
    cfgp_free(pool);
    pbx_texts_free();
    return rc;
}
