/*
 * Keeps one text table for the whole process; loading replaces it even when reading fails, so
 * pointers from pbx_text_table last only until the next load or free.
 */
#include "server/pbxmodel/pbx_texts.h"

#include <memory>

#include "server/core/lang_file.h"

namespace {
std::unique_ptr<nv::loc_table> texts;
}

int pbx_texts_load(const char* language) {
    texts = std::make_unique<nv::loc_table>();
    return texts->load("pbx", language ? language : "") ? 1 : 0;
}

void pbx_texts_free() { texts.reset(); }

const nv::loc_table* pbx_text_table() { return texts.get(); }

const char* pbx_text(const char* key) { return key ? nv::loc_text(texts.get(), key) : ""; }
