// Phone-book name and number records over the configuration pool.
#include "server/cfgpages/pb2_records.h"

#include <cstring>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"

namespace {

// Where one pool keeps its phone book. With split false a name and its number share one index;
// with split true each number has a four-byte record in element 1 of the number module naming its
// owner, so a name can have several.
struct layout {
    int name_module = 30, name_element = 0, number_module = 30, number_element = 1;
    bool split = false;
};

layout layout_of(const cfg_pool* pool) {
    layout l;
    // The five bytes are name module, name element, number module, number element and split flag.
    // They replace the defaults only when one of the two modules is nonzero; otherwise the split
    // flag is ignored too.
    if (const uint8_t* b = pbx_info_phonebook_layout(pool)) {
        if (b[0] || b[2]) {
            l.name_module = b[0];
            l.name_element = b[1];
            l.number_module = b[2];
            l.number_element = b[3];
            l.split = b[4] != 0;
        }
    }
    return l;
}

// Writes the bytes, marking the element changed only when they differ.
void put_bytes(cfg_pool* pool, int module, int element, int index, const uint8_t* data, int n) {
    // cfgp_find takes the index before module and element, while the get and set calls take it
    // last; a mix-up would still compile, as all three are ints here.
    const cfg_data* e = cfgp_find(pool, index, module, element);
    // The accessors store the bytes with a closing zero.
    if (e && (e->length == n || (e->length == n + 1 && e->data()[n] == 0)) &&
        std::memcmp(e->data(), data, static_cast<size_t>(n)) == 0)
        return;
    cfgp_set_bytes(pool, module, element, index, data, static_cast<size_t>(n), 0);
}

void put_text(cfg_pool* pool, int module, int element, int index, const std::string& text) {
    std::string old;
    // The element is looked up first because a missing one must be written even when the new text
    // is empty; comparing texts alone could take it for unchanged.
    if (cfgp_find(pool, index, module, element) && cfgp_get_string(pool, module, element, index, old) && old == text)
        return;
    cfgp_set_string(pool, module, element, index, text.c_str(), 0);
}

void store_number(const layout& l, const pb2_number* n) {
    put_text(n->pool, l.number_module, l.number_element, n->index, n->text);
    if (l.split) {
        // The owner goes low byte first: name 300 is 0x012C and is stored as 2C 01. pb2_name_load
        // and pb2_first_free_number read it back in that order.
        const uint8_t rec[4] = {static_cast<uint8_t>(n->owner), static_cast<uint8_t>(n->owner >> 8), n->kind,
                                static_cast<uint8_t>(n->is_default ? 1 : 0)};
        put_bytes(n->pool, l.number_module, 1, n->index, rec, 4);
    }
}

}  // namespace

pb2_name* pb2_name_new(cfg_pool* pool, int index) {
    auto* n = new pb2_name;
    n->pool = pool;
    n->index = static_cast<uint16_t>(index);
    return n;
}

pb2_number* pb2_number_new(cfg_pool* pool, int index) {
    auto* n = new pb2_number;
    n->pool = pool;
    n->index = static_cast<uint16_t>(index);
    return n;
}

void pb2_number_set_text(pb2_number* number, const char* text) {
    if (number)
        number->text = text ? text : "";
}
void pb2_name_set_text(pb2_name* name, const char* text) {
    if (name)
        name->text = text ? text : "";
}
void pb2_number_set_kind(pb2_number* number, int kind) {
    if (number)
        number->kind = static_cast<uint8_t>(kind);
}
void pb2_number_set_default(pb2_number* number, int flag) {
    if (number)
        number->is_default = static_cast<uint8_t>(flag ? 1 : 0);
}

void pb2_name_add_number(pb2_name* name, pb2_number* number) {
    if (name && number)
        name->numbers.push_back(number);
}

pb2_name* pb2_name_load(cfg_pool* pool, int index) {
    if (!pool || index < 0 || index >= PB2_ENTRIES)
        return nullptr;
    const layout l = layout_of(pool);
    pb2_name* name = pb2_name_new(pool, index);
    cfgp_get_string(pool, l.name_module, l.name_element, index, name->text);
    // In the plain phone book the number lies at the name's own index, so the name gets exactly
    // one number, owned by it and marked default, even when its text is empty.
    if (!l.split) {
        pb2_number* n = pb2_number_new(pool, index);
        n->owner = static_cast<uint16_t>(index);
        n->is_default = 1;
        cfgp_get_string(pool, l.number_module, l.number_element, index, n->text);
        pb2_name_add_number(name, n);
        return name;
    }
    uint8_t rec[3] = {};
    cfgp_get_bytes(pool, l.name_module, 1, index, rec, 3);
    name->owner_extension = static_cast<uint16_t>(rec[0] | rec[1] << 8);
    name->extra = rec[2];
    // The name record holds no list of its numbers, so every number record is scanned for this
    // owner. The numbers come out in record order; missing records and those shorter than four
    // bytes are passed over.
    for (int i = 0; i < PB2_ENTRIES; ++i) {
        const cfg_data* e = cfgp_find(pool, i, l.number_module, 1);
        if (!e || e->length < 4)
            continue;
        const uint8_t* d = e->data();
        if ((d[0] | d[1] << 8) != index)
            continue;
        pb2_number* n = pb2_number_new(pool, i);
        n->owner = static_cast<uint16_t>(index);
        n->kind = d[2];
        n->is_default = d[3] & 1;
        cfgp_get_string(pool, l.number_module, l.number_element, i, n->text);
        pb2_name_add_number(name, n);
    }
    return name;
}

void pb2_name_store(pb2_name* name) {
    if (!name || !name->pool)
        return;
    const layout l = layout_of(name->pool);
    put_text(name->pool, l.name_module, l.name_element, name->index, name->text);
    // Each number takes this name's index as owner before it is written, so a new number need not
    // have one set. Numbers no longer in the list are not touched: their records keep the old
    // owner until pb2_number_store writes them.
    for (pb2_number* n : name->numbers) {
        n->owner = name->index;
        store_number(l, n);
    }
    if (l.split) {
        const uint8_t rec[3] = {static_cast<uint8_t>(name->owner_extension),
                                static_cast<uint8_t>(name->owner_extension >> 8), name->extra};
        put_bytes(name->pool, l.name_module, 1, name->index, rec, 3);
    }
}

void pb2_number_store(pb2_number* number) {
    if (number && number->pool)
        store_number(layout_of(number->pool), number);
}

int pb2_first_free_number(const cfg_pool* pool) {
    if (!pool)
        return -1;
    const layout l = layout_of(pool);
    if (!l.split)
        return -1;
    // Nothing is reserved here: the same index comes back until a record with an owner is stored
    // there, so a caller adding several numbers must store each before asking for the next.
    for (int i = 0; i < PB2_ENTRIES; ++i) {
        const cfg_data* e = cfgp_find(pool, i, l.number_module, 1);
        if (!e || e->length < 2 || (e->data()[0] | e->data()[1] << 8) == PB2_FREE_NUMBER)
            return i;
    }
    return -1;
}

bool pb2_is_split(const cfg_pool* pool) { return pool && layout_of(pool).split; }

void pb2_name_element(const cfg_pool* pool, int& module, int& element) {
    const layout l = layout_of(pool);
    module = l.name_module;
    element = l.name_element;
}

void pb2_name_free(pb2_name* name) {
    if (!name)
        return;
    for (pb2_number* n : name->numbers)
        delete n;
    delete name;
}
