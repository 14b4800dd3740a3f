/*
 * Feeds fixed option lists to selection widgets one entry a call: the item's counter steps through
 * the list until 0 ends it, while ITEM_LOOKUP instead checks and labels the value the item already
 * holds. The list arrives through the data pointer, and a null list yields no entries.
 */
#include "server/cfgpages/telephony/cfg_keyed_list.h"

#include <algorithm>

#include "server/core/lang_file.h"
#include "server/pbxmodel/pbx_texts.h"

void cfg_keyed_label(nv::visual_item* item, const char* prefix, int value) {
    nv::visual_item_set_label(item, pbx_text(nv::text_key_hex2(prefix, static_cast<unsigned long>(value)).c_str()));
}

int cfg_keyed_enum(nv::visual_item* item, void* data, void*) {
    const auto* list = static_cast<const cfg_keyed_list*>(data);
    if (!list)
        return 0;
    if (item->counter != nv::ITEM_LOOKUP) {
        // The counter is raised before use, so a walk over 3..5 starting at -1 gives 3, 4, 5 and
        // ends at 6.
        const int value = list->first + ++item->counter;
        if (value > list->last)
            return 0;
        item->value = value;
    } else if (item->value < list->first || item->value > list->last) {
        return 0;
    }
    nv::visual_item_set_label(
        item, pbx_text(nv::text_key_hex2(list->prefix, static_cast<unsigned long>(item->value)).c_str()));
    return 1;
}

int cfg_value_enum(nv::visual_item* item, void* data, void*) {
    const auto* list = static_cast<const cfg_value_list*>(data);
    if (!list)
        return 0;
    if (item->counter != nv::ITEM_LOOKUP) {
        const int k = ++item->counter;
        if (k >= list->count)
            return 0;
        item->value = list->values[k];
    } else if (std::find(list->values, list->values + list->count, item->value) == list->values + list->count) {
        // A held value missing from the table is refused and keeps its label.
        return 0;
    }
    const auto value = static_cast<unsigned long>(item->value);
    nv::visual_item_set_label(
        item,
        pbx_text(
            (list->hex4 ? nv::text_key_hex4(list->prefix, value) : nv::text_key_hex2(list->prefix, value)).c_str()));
    return 1;
}
