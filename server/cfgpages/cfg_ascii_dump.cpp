#include "server/cfgpages/cfg_ascii_dump.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

std::string cfg_ascii_dump(const cfg_pool* pool) {
    std::string out;
    if (!pool)
        return out;
    // Sorted by one number per element: module, element and index in its
    // upper half, the element's place in the list in its lower half (a
    // comparison of tuples made the sort most of the dump's time).
    std::vector<const cfg_data*> elements;
    std::vector<std::uint64_t> order;
    cfgp_const_iter it(pool);
    while (const cfg_data* e = it.next()) {
        const std::uint64_t key = std::uint64_t{e->module} << 24 | std::uint64_t{e->element} << 16 | e->index;
        order.push_back(key << 32 | elements.size());
        elements.push_back(e);
    }
    std::sort(order.data(), order.data() + order.size());
    // Written digit by digit, not by a formatted print each: a pool holds
    // some ten thousand elements, and the dump is read after every post of
    // a page by the browser cases.
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(order.size() * 24);
    for (const std::uint64_t at_key : order) {
        const cfg_data* e = elements[at_key & 0xffffffffu];
        // "%.3i %.3i %.4i [%.3i] =": at least 3, 3, 4 and 3 digits.
        char text[32];
        char* p = text;
        const auto number = [&p](unsigned value, int least) {
            char digits[8];
            int n = 0;
            do {
                digits[n++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value);
            while (n < least)
                digits[n++] = '0';
            while (n)
                *p++ = digits[--n];
        };
        number(e->module, 3);
        *p++ = ' ';
        number(e->element, 3);
        *p++ = ' ';
        number(e->index, 4);
        *p++ = ' ';
        *p++ = '[';
        number(e->length, 3);
        *p++ = ']';
        *p++ = ' ';
        *p++ = '=';
        out.append(text, static_cast<std::size_t>(p - text));
        const std::size_t at = out.size();
        out.resize(at + 3 * static_cast<std::size_t>(e->length) + 1);
        char* q = out.data() + at;
        for (int i = 0; i < e->length; ++i) {
            const unsigned char b = e->data()[i];
            *q++ = ' ';
            *q++ = hex[b >> 4];
            *q++ = hex[b & 15];
        }
        *q = '\n';
    }
    return out;
}
