#include "server/cfgpages/cfg_ascii_dump.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

std::string cfg_ascii_dump(const cfg_pool* pool) {
    std::string out;
    if (!pool)
        return out;
    std::vector<const cfg_data*> elements;
    cfgp_const_iter it(pool);
    while (const cfg_data* e = it.next())
        elements.push_back(e);
    std::sort(elements.begin(), elements.end(), [](const cfg_data* a, const cfg_data* b) {
        return std::tuple(a->module, a->element, a->index) < std::tuple(b->module, b->element, b->index);
    });
    char text[32];
    for (const cfg_data* e : elements) {
        std::snprintf(text, sizeof text, "%.3i %.3i %.4i [%.3i] =", e->module, e->element, e->index, e->length);
        out += text;
        for (int i = 0; i < e->length; ++i) {
            std::snprintf(text, sizeof text, " %.2x", e->data()[i]);
            out += text;
        }
        out += '\n';
    }
    return out;
}
