// The number plan and user-name page ("profi_number_plan" on PBXs with an
// editable free number plan, "profi_user_name" on the others): the
// extensions with their names and, with a free number plan, their dialable
// numbers, which may be entered as ranges; numbers that are the beginning
// of one another are marked with the help of a prefix trie.
#pragma once

#include <cstdint>

#include "server/cfgpages/cfg_page_hooks.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/navigator.h"

// A trie of stored numbers over a registered alphabet.  Child arrays are
// sized by the alphabet at their creation, so the alphabet is complete
// before the first insertion.
struct prefix_trie_node {
    prefix_trie_node** children = nullptr;  // null: a stored number ends here
};

struct prefix_trie {
    uint8_t map[256];  // index of each character; 0xFF not in the alphabet
    int32_t alphabet_size = 0;
    prefix_trie_node* root = nullptr;
};

// Null when the allocation fails.
prefix_trie* prefix_trie_new();
void prefix_trie_free(prefix_trie* trie);
// Gives an unregistered character the next index.
void prefix_trie_add_char(prefix_trie* trie, unsigned char c);
// 1 when the text was stored without collision; 0 when an already stored
// number is a prefix of it, equal to it or begins with it (or when a
// character is outside the alphabet, or memory ran out).
int prefix_trie_insert(prefix_trie* trie, const char* text);
prefix_trie_node* prefix_trie_node_new();
void prefix_trie_free_node(prefix_trie_node* node, int alphabet_size);

// Render of both pages.
extern const cfg_page_hooks page_profi_number_plan;
// Before-apply hook of both pages (also run by the reduced set-up): ranges
// expanded, numbers cut to 4 characters, names and numbers copied into the
// PBX information.
void page_profi_number_plan_apply_before(nv::navigator_page* page);
// The work of the hook on a pool (nothing unless it is loaded).
void number_plan_apply(cfg_pool* pool, nv::web_form* form = nullptr);
// Rows per table column for the session variable "page_height".
int number_plan_rows_per_column(int page_height);
// The table columns (extensions with their number field when numbers is
// set, and names of name_length characters) that fit beside one another in
// a window of page_width px with the page menu; at least one.
int number_plan_columns_fitting(int page_width, bool numbers, int name_length);
