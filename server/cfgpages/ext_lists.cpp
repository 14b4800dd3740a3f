/*
 * Fills a multi-selection list one extension per call, with the item's own index as the cursor
 * between calls. The filter travels as untyped enumerator data, so its marker is compared before
 * its other fields are used. Hidden slots are still reported, which keeps the index equal to the
 * extension slot.
 */
#include "server/cfgpages/ext_lists.h"

#include <new>

#include "server/core/safe_string.h"
#include "server/core/server_state.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_text.h"

ext_list_filter* ext_list_filter_new(int kind_mask, int word, int capability) {
    auto* f = new (std::nothrow) ext_list_filter;
    if (!f)
        return nullptr;
    f->kind_mask = kind_mask;
    f->word = word;
    f->capability = capability;
    return f;
}

void ext_list_filter_free(void* filter) { delete static_cast<ext_list_filter*>(filter); }

namespace {

bool ext_hidden(const cfg_pool* pool, int number, const ext_list_filter& f) {
    if (pbx_info_extension_number(pool, number) <= 0)
        return true;
    if (f.capability != -1) {
        // Port 255 counts as lacking the capability and is never passed to the port query.
        const int port = pbx_info_extension_port(pool, number);
        if (port == 255 || !pbx_info_port_can(pool, port, f.capability))
            return true;
    }
    // A kind mask of 0 hides every slot, since no flag can match it.
    return (pbx_info_extension_flags(pool, number) & static_cast<uint32_t>(f.kind_mask)) == 0;
}

}  // namespace

int ext_list_enum_in(const cfg_pool* pool, nv::visual_multi_item* item, const ext_list_filter* filter) {
    if (!pool || !item || !filter || filter->marker != EXT_LIST_FILTER_MARKER)
        return 0;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // A negative index starts at slot 0; with a count of 6, index 4 gives slot 5 and the next call
    // ends the list.
    const int slot = item->index < 0 ? 0 : item->index + 1;
    if (slot >= count)
        return 0;
    // Advanced before the hidden test, or a hidden slot would come up again on the next call.
    item->index = slot;
    const int number = first + slot;
    if (ext_hidden(pool, number, *filter)) {
        item->kind = nv::MULTI_ITEM_HIDDEN;
        return 1;
    }
    nv::safe_string label(128, 128);
    pbx_text_extension(pool, number, label, 1);
    visual_multi_item_set_label(item, label.c_str());
    item->image = pbx_extension_icon(pbx_info_extension_flags(pool, number));
    return 1;
}

int ext_list_enum(nv::visual_multi_item* item, void* enum_data, void*) {
    const cfg_pool* pool = nv::server().pools ? cfgp_registry_find(nv::server().pools, "local") : nullptr;
    return ext_list_enum_in(pool, item, static_cast<const ext_list_filter*>(enum_data));
}
