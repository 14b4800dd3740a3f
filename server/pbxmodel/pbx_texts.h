// The "pbx" text table: the localised texts of the configuration model and
// of the page menu, loaded for the user-interface language.
#pragma once

namespace nv {
class loc_table;
}

// Loads "pbx_<language>.lng" into a new table (replacing the old one); 0 when
// the file cannot be read (the table then stays empty and look-ups give
// their keys).
int pbx_texts_load(const char* language);
void pbx_texts_free();
// The table for the pages and the web toolkit's page menu; null before
// pbx_features_init and after pbx_features_exit.
const nv::loc_table* pbx_text_table();
// The text of a key, or the key itself when it is not in the table.
const char* pbx_text(const char* key);
