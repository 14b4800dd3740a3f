#include "server/cfgpages/telephony/cfg_keyed_list.h"

#include "server/core/lang_file.h"
#include "server/pbxmodel/pbx_texts.h"

int cfg_keyed_enum(nv::visual_item* item, void* data, void*) {
    const auto* list = static_cast<const cfg_keyed_list*>(data);
    if (!list)
        return 0;
    if (item->counter != nv::ITEM_LOOKUP) {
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
