// The pool's property lists (features, counts, page state) as this library
// uses them: create, clear, free and read one flag.
#pragma once

namespace nv {
class prop_list;
}

nv::prop_list* cfg_props_new();
void cfg_props_free(nv::prop_list* list);
void cfg_props_clear(nv::prop_list* list);
// The integer value of a name, 0 when absent or when there is no list.
int cfg_props_get_int(const nv::prop_list* list, const char* name);
