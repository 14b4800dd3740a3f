// The kit's sort: a comb sort of a vector, ascending by a comparison that
// answers negative, 0 or positive like strcmp (not stable).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// Bubble passes over a gap that shrinks by 1.3 each pass (9 and 10 become
// 11), until a pass with a gap of 1 swaps nothing.
template <class T, class Compare>
void sfl_comb_sort(std::vector<T>& items, Compare compare) {
    std::size_t gap = items.size();
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = gap * 10 / 13;
        if (gap == 9 || gap == 10) gap = 11;
        if (gap < 1) gap = 1;
        swapped = false;
        for (std::size_t i = 0; i + gap < items.size(); ++i) {
            if (compare(items[i], items[i + gap]) > 0) {
                std::swap(items[i], items[i + gap]);
                swapped = true;
            }
        }
    }
}
