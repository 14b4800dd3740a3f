// The number plan table stays built by hand: the extensions flow down into
// several columns (the n-th extension goes to row n modulo the column
// height), so widgets are made in extension order across rows, not row by
// row as a declared table makes them.
#include "server/cfgpages/telephony/cfg_numbering.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

// ---------------------------------------------------------------------------
// Prefix trie

prefix_trie* prefix_trie_new() {
    auto* t = new (std::nothrow) prefix_trie;
    if (!t)
        return nullptr;
    std::memset(t->map, 0xFF, sizeof t->map);
    return t;
}

prefix_trie_node* prefix_trie_node_new() { return new (std::nothrow) prefix_trie_node; }

void prefix_trie_free_node(prefix_trie_node* node, int alphabet_size) {
    if (!node)
        return;
    if (node->children) {
        for (int i = 0; i < alphabet_size; ++i)
            prefix_trie_free_node(node->children[i], alphabet_size);
        delete[] node->children;
    }
    delete node;
}

void prefix_trie_free(prefix_trie* trie) {
    if (!trie)
        return;
    prefix_trie_free_node(trie->root, trie->alphabet_size);
    delete trie;
}

void prefix_trie_add_char(prefix_trie* trie, unsigned char c) {
    if (trie && trie->map[c] == 0xFF && trie->alphabet_size < 0xFF)
        trie->map[c] = static_cast<uint8_t>(trie->alphabet_size++);
}

int prefix_trie_insert(prefix_trie* trie, const char* text) {
    if (!trie || !text)
        return 0;
    if (!trie->root && !(trie->root = prefix_trie_node_new()))
        return 0;
    prefix_trie_node* node = trie->root;
    for (const char* p = text; *p; ++p) {
        const uint8_t index = trie->map[static_cast<unsigned char>(*p)];
        if (index == 0xFF)
            return 0;
        prefix_trie_node* child = node->children ? node->children[index] : nullptr;
        if (child) {
            // A stored number ends here, or the new one ends inside a stored one.
            if (!child->children || p[1] == '\0')
                return 0;
            node = child;
            continue;
        }
        if (!node->children) {
            node->children = new (std::nothrow) prefix_trie_node*[trie->alphabet_size]();
            if (!node->children)
                return 0;
        }
        if (!(child = prefix_trie_node_new()))
            return 0;
        node->children[index] = child;
        node = child;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The page

namespace {

struct trie_owner {
    prefix_trie* trie;
    ~trie_owner() { prefix_trie_free(trie); }
};

prefix_trie* digit_trie() {
    prefix_trie* t = prefix_trie_new();
    for (char c = '0'; c <= '9'; ++c)
        prefix_trie_add_char(t, static_cast<unsigned char>(c));
    return t;
}

int session_int(const navigator* nav, const char* name, int def) {
    if (!nav || !nav->session || !nav->session->variables.contains(name))
        return def;
    return static_cast<int>(nav->session->variables.get_int(name));
}

// Where "err_no_users" leads: the first phone-port page the session has.
const char* phone_ports_target(navigator* nav) {
    for (const char* id : {"profi_phone_ports_analog", "profi_phone_ports_systel", "profi_phone_ports_dect"}) {
        navigator_page* p = navigator_find_page(nav, id);
        if (p && navigator_page_available(p))
            return id;
    }
    return nullptr;
}

}  // namespace

int number_plan_rows_per_column(int page_height) {
    const int rows = (page_height - 150) / 25;
    return rows > 0 ? rows : 2;
}

int number_plan_columns_fitting(int page_width, bool numbers, int name_length) {
    // A column holds the extension's icon (and without numbers its number),
    // the number field of 6 characters and the name field; a character of
    // a field's size takes about 7 px, a field's frame and its cell's space
    // about 45 px. The page menu and the margins beside the table take
    // about 260 px.
    const int column = 7 * (name_length + 2) + (numbers ? 180 : 130);
    return std::max(1, (page_width - 260) / column);
}

// ---------------------------------------------------------------------------
// Ranges

namespace {

// A range end: its decimal value limited to 1..9999; not a number gives 1.
int range_end(const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 1;
    return v <= 0 ? 1 : v > 9998 ? 9999 : static_cast<int>(v);
}

std::string cut(std::string s, size_t n) {
    if (s.size() > n)
        s.resize(n);
    return s;
}

std::string field_of(int element, int slot) { return "cfg_15_" + std::to_string(element) + "_" + std::to_string(slot); }

// The extension of a slot as the messages and the question name it: its
// number, or its place when it has none.
std::string extension_shown(cfg_pool* pool, int slot) {
    std::string number;
    cfgp_get_string(pool, 15, 1, slot, number);
    return number.empty() ? "#" + std::to_string(slot) : number;
}

// What one range typed for a slot does: the slots from it on receive the
// numbers from its first to its last end, with its slot's name and the
// number as their names.
struct range_plan {
    int slot = 0;
    std::string typed;
    int from = 1, to = 1;
    struct change {
        int slot;
        std::string number, name;
    };
    std::vector<change> changes;
};

// The plans of the ranges typed for slots (in slot order); a range typed
// for a slot that an earlier range numbers is left out, as the slots it
// fills are taken in turn.
std::vector<range_plan> plan_ranges(cfg_pool* pool, std::vector<std::pair<int, std::string>> typed) {
    std::sort(typed.begin(), typed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int count = 0;
    pbx_info_first_extension(pool, &count);
    // A range's names are held to the PBX's name length (and 12).
    const int name_length = pbx_count(pool, "extn_name_length");
    const size_t name_max = static_cast<size_t>(std::clamp(name_length > 0 ? name_length : 12, 0, 12));
    std::vector<range_plan> plans;
    int next_free = 0;
    for (const auto& [slot, text] : typed) {
        const size_t dash = text.find('-');
        if (slot < next_free || slot >= count || dash == std::string::npos)
            continue;
        range_plan p{.slot = slot,
                     .typed = text,
                     .from = range_end(text.substr(0, dash)),
                     .to = range_end(text.substr(dash + 1)),
                     .changes = {}};
        std::string name;
        cfgp_get_string(pool, 15, 0, slot, name);
        const int step = p.to >= p.from ? 1 : -1;
        for (int n = p.from, at = slot; at < count; n += step, ++at) {
            p.changes.push_back(
                {at, std::to_string(n), name.empty() ? std::string() : cut(name + " " + std::to_string(n), name_max)});
            if (n == p.to)
                break;
        }
        next_free = slot + static_cast<int>(p.changes.size());
        plans.push_back(std::move(p));
    }
    return plans;
}

// Stores what the plans change; with a form every field changed is marked
// and one message per range says which extensions it numbered.
void apply_plans(cfg_pool* pool, nv::web_form* form, const std::vector<range_plan>& plans) {
    for (const range_plan& p : plans) {
        for (const range_plan::change& c : p.changes) {
            cfgp_set_string(pool, 15, 1, c.slot, c.number.c_str(), 0);
            cfgp_set_string(pool, 15, 0, c.slot, c.name.c_str(), 0);
            for (const int element : {0, 1})
                nv::form_field_mark(form, field_of(element, c.slot));
        }
        const int others = static_cast<int>(p.changes.size()) - 1;
        if (form)
            nv::form_value_refused(form, field_of(1, p.slot),
                                   nv::loc_format(pbx_text_table(), "text_range_numbered", others, p.from,
                                                  p.from + others * (p.to >= p.from ? 1 : -1)),
                                   p.typed);
    }
}

// The ranges typed and not yet answered: one "slot=text" a line, with the
// post cookie of the post that typed them.
constexpr const char* asked_var = "np_ranges";
constexpr const char* asked_post_var = "np_ranges_post";

std::vector<std::pair<int, std::string>> asked_list(const navigator* nav) {
    std::vector<std::pair<int, std::string>> out;
    const std::string list = navigator_var(nav, asked_var);
    for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = list.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out.emplace_back(std::atoi(line.substr(0, eq).c_str()), line.substr(eq + 1));
    }
    return out;
}

void forget_asked(navigator* nav) {
    nav->variables.remove(asked_var);
    nav->variables.remove(asked_post_var);
}

// The plans of the ranges the post that built this form typed.
std::vector<range_plan> asked_ranges(const navigator* nav, const web_form* form, cfg_pool* pool) {
    if (navigator_var(nav, asked_post_var) != std::to_string(form->post_cookie))
        return {};
    return plan_ranges(pool, asked_list(nav));
}

// The number field's binding: a number goes into the pool; a range, which
// numbers the following extensions too, is kept with the navigator and
// asked about (the field is marked and told), and the pool keeps its
// numbers until the question is answered.
struct number_field {
    widget_binding pool;
    navigator* nav;
    int slot;
};

void number_field_store(void* user, const void* value, int size) {
    auto* f = static_cast<number_field*>(user);
    const char* text = static_cast<const char*>(value);
    web_form* form = f->nav ? f->nav->form.get() : nullptr;
    if (!text || !std::strchr(text, '-') || !form) {
        if (f->pool.store)
            f->pool.store(f->pool.user, value, size);
        return;
    }
    const std::string post = std::to_string(form->post_cookie);
    std::string list = navigator_var(f->nav, asked_post_var) == post ? navigator_var(f->nav, asked_var) : "";
    list += std::to_string(f->slot) + "=" + text + "\n";
    navigator_set_var(f->nav, asked_var, list);
    navigator_set_var(f->nav, asked_post_var, post);
    form_value_refused(form, field_of(1, f->slot), pbx_text("text_range_asks"), text);
}

widget_binding number_field_bind(navigator* nav, cfg_pool* pool, int slot) {
    auto* f = new number_field{cfg_bind(pool, 15, 1, slot, CFG_T_TEXT), nav, slot};
    return {.free_fn =
                [](void* user) {
                    auto* field = static_cast<number_field*>(user);
                    binding_release(field->pool);
                    delete field;
                },
            .store = number_field_store,
            .load =
                [](void* user, void* destination, int size) {
                    const widget_binding& b = static_cast<number_field*>(user)->pool;
                    if (b.load)
                        b.load(b.user, destination, size);
                },
            .name = [](void* user) { return binding_name(static_cast<number_field*>(user)->pool); },
            .user = f};
}

void renumber_click(navigator* nav, void*) {
    cfg_pool* pool = cfg_nav_pool(nav);
    if (pool && pool->loaded) {
        apply_plans(pool, nav->form.get(), plan_ranges(pool, asked_list(nav)));
        pbx_info_load_extension_names(pool);
    }
    forget_asked(nav);
}

void keep_numbers_click(navigator* nav, void*) { forget_asked(nav); }

// The question before the ranges renumber: each range with the extensions
// it gives which numbers and names.
void add_range_question(web_form* form, visual_container* content, cfg_pool* pool,
                        const std::vector<range_plan>& plans) {
    std::vector<std::string> lines;
    for (const range_plan& p : plans) {
        lines.push_back(loc_format(pbx_text_table(), "text_range_ask", p.typed, extension_shown(pool, p.slot),
                                   static_cast<int>(p.changes.size())));
        for (const range_plan::change& c : p.changes) {
            std::string name;
            cfgp_get_string(pool, 15, 0, c.slot, name);
            const std::string ext = extension_shown(pool, c.slot) + (name.empty() ? "" : " (" + name + ")");
            lines.push_back(c.name.empty() ? loc_format(pbx_text_table(), "text_range_ask_ext_unnamed", ext, c.number)
                                           : loc_format(pbx_text_table(), "text_range_ask_ext", ext, c.number, c.name));
        }
    }
    visual_grid* question = visual_grid_new(form, nullptr, -1, "np_question");
    visual_grid_add_question(form, question, lines,
                             {.text = pbx_text("text_range_renumber"), .name = "np_renumber", .click = renumber_click},
                             {.text = pbx_text("text_range_keep"), .name = "np_keep", .click = keep_numbers_click});
    visual_container_add(content, question);
}

}  // namespace

static int page_profi_number_plan_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    navigator* nav = page->nav;
    trie_owner trie{digit_trie()};

    const bool simple = pbx_feature(pool, "simple_pbx") != 0;
    const bool fnp = pbx_feature(pool, "fnp") != 0;
    const bool star = !simple && pbx_pool_byte(pool, 0, 17, 0) != 0;
    const bool line9 = !simple && pbx_pool_byte(pool, 0, 24, 0) != 0;
    // "9" is reserved once; only a failed insertion is a collision.
    int collisions = 0;
    if ((star || line9) && trie.trie)
        collisions += prefix_trie_insert(trie.trie, "9") ? 0 : 1;
    for (const auto& [on, key] : {std::pair{star, "text_starsubst_warn"}, std::pair{line9, "text_line_9_warn"}}) {
        if (!on)
            continue;
        visual_container_add(content, visual_label_new(form, "error", pbx_text(key), false));
        visual_container_add(content, visual_line_breaks_new(form, 1));
    }
    visual_container* warning = visual_container_new(form, nullptr, nullptr);
    visual_container_add(content, warning);

    bool show_free = fnp && !simple;
    if (!fnp && !form->print_mode && !simple) {
        static constexpr cfg_keyed_list list{"text_un_view_val", 0, 1};
        visual_combo* view =
            visual_combolist_new(form, nullptr, cfg_bind_var(pool, nav, "un_view", "un_view", CFG_VAR_INT),
                                 cfg_keyed_enum, cfg_keyed_data(list), 1, -1, "bingosel", "bingounsel");
        visual_container_add(content, view);
        visual_container_add(content, visual_line_breaks_new(form, 1));
        show_free = std::atoi(navigator_var(nav, "un_view").c_str()) == 1;
    }

    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    std::vector<int> slots;
    for (int slot = fnp ? 1 : 0; slot < count; ++slot) {
        if (!show_free && (pbx_info_extension_flags(pool, first + slot) & PBX_EXT_FREE))
            continue;
        slots.push_back(slot);
    }
    // As many rows as the window's height holds, more where the columns of
    // that height would not fit beside one another in its width.
    const int name_length = pbx_count(pool, "extn_name_length");
    const size_t fitting =
        static_cast<size_t>(number_plan_columns_fitting(session_int(nav, "page_width", 600), fnp, name_length));
    const int per_column = std::max(number_plan_rows_per_column(session_int(nav, "page_height", 300)),
                                    static_cast<int>((slots.size() + fitting - 1) / fitting));
    const size_t most = static_cast<size_t>(per_column) * 100;
    if (slots.size() > most)
        slots.resize(most);

    visual_container* box = visual_container_new(form, "@display:block;width:100%;overflow:auto", nullptr);
    visual_table* table = visual_table_new(form, nullptr, page->name.c_str(), 0);
    visual_table_set_width(table, -100);
    const size_t columns = (slots.size() + per_column - 1) / per_column;
    for (size_t c = 0; c < std::max<size_t>(columns, 1); ++c)
        visual_table_add_header_text(table, pbx_text(fnp ? "cfg_user_number_name" : "cfg_user_name_optional"), nullptr,
                                     fnp ? 3 : 2, vtable_all_tabs);
    std::vector<vtable_row*> rows;
    for (size_t e = 0; e < slots.size(); ++e) {
        const int slot = slots[e];
        const int ext = first + slot;
        if (e < static_cast<size_t>(per_column))
            rows.push_back(visual_table_add_row(table, nullptr));
        vtable_row* row = rows[e % per_column];
        visual_table_row_add_cell(row, cfg_ext_cell_add(page, form, ext, fnp ? -1 : 0), "tabcell", -1, 0, 1, 1);
        if (fnp) {
            const int number = pbx_info_extension_number(pool, ext);
            bool marked = false;
            if (number != 0 && trie.trie && !prefix_trie_insert(trie.trie, std::to_string(number).c_str())) {
                ++collisions;
                marked = true;
            }
            visual_lineedit* edit =
                cfg_kind_edit_new(form, marked ? "inputelementerror" : "inputelement",
                                  number_field_bind(nav, pool, slot), 6, 9, {.kind = CFG_V_EXT_NUMBER}, pool);
            if (edit && simple)
                visual_set_enabled(edit, false);
            // A range asks on the page the post builds: the field goes with
            // the page, not alone by ajax.
            if (edit)
                visual_set_ajax(edit, false);
            if (edit)
                edit->label = loc_format(pbx_text_table(), "text_np_number_of", extension_shown(pool, slot));
            visual_table_row_add_cell(row, edit, "tabcell", -1, 0, 1, 1);
        }
        visual_lineedit* name =
            cfg_kind_edit_new(form, "inputelement", cfg_bind(pool, 15, 0, slot, CFG_T_TEXT), name_length + 2,
                              name_length, {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, pool);
        if (name && fnp)
            name->label = loc_format(pbx_text_table(), "text_np_name_of", extension_shown(pool, slot));
        visual_table_row_add_cell(row, name, "tabcell", -1, 0, 1, 1);
    }
    // Ranges typed in this post renumber other extensions only once the
    // user said so.
    if (fnp && !form->print_mode)
        if (const std::vector<range_plan> plans = asked_ranges(nav, form, pool); !plans.empty())
            add_range_question(form, content, pool, plans);
    visual_container_add(box, table);
    visual_container_add(content, box);

    if (!form->print_mode && slots.empty())
        visual_container_add(content, visual_button_new(form, {.class_style = "navbutton",
                                                               .text = pbx_text("err_no_users"),
                                                               .image = "/images/dot.gif",
                                                               .name = "no_users",
                                                               .target = phone_ports_target(nav)}));
    if (collisions > 0)
        visual_container_add(warning, visual_label_new(form, "error", pbx_text("text_collision_warn"), false));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

void number_plan_apply(cfg_pool* pool, nv::web_form* form) {
    if (!pool || !pool->loaded)
        return;
    if (pbx_feature(pool, "fnp")) {
        int count = 0;
        pbx_info_first_extension(pool, &count);
        // Ranges the pool holds (the page keeps the ones typed until they
        // are confirmed) number the following slots; a longer number is
        // cut to four digits, marked and told.
        std::vector<std::pair<int, std::string>> ranges;
        for (int i = 0; i < count; ++i) {
            std::string number;
            cfgp_get_string(pool, 15, 1, i, number);
            if (number.find('-') != std::string::npos) {
                ranges.emplace_back(i, number);
            } else if (number.size() > 4) {
                cfgp_set_string(pool, 15, 1, i, number.substr(0, 4).c_str(), 0);
                if (form)
                    nv::form_value_refused(form, field_of(1, i),
                                           nv::loc_format(pbx_text_table(), "text_number_cut", number.substr(0, 4)),
                                           number);
            }
        }
        apply_plans(pool, form, plan_ranges(pool, ranges));
    }
    pbx_info_load_extension_names(pool);
}

void page_profi_number_plan_apply_before(navigator_page* page) {
    number_plan_apply(cfg_page_pool(page), page && page->nav ? page->nav->form.get() : nullptr);
}

constinit const cfg_page_hooks page_profi_number_plan{.body = page_profi_number_plan_body,
                                                      .variant_feature = "simple_pbx",
                                                      .variant_title = "page_profi_user_name",
                                                      .before_apply = page_profi_number_plan_apply_before};
