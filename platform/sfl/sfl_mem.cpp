/*
 * Puts a header in front of each block and returns the address behind it. Blocks made while
 * tracking is on also join a circular list around g_tracked, guarded by g_mutex together with its
 * count; the allocation and free counters are atomics outside that rule. Freeing steps back from
 * the block to its header.
 */
#include "platform/sfl/sfl_mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Header in front of every block; keeps the user part aligned like malloc.
struct alignas(std::max_align_t) BlockHeader {
    BlockHeader* next;
    BlockHeader* prev;
    std::size_t size;
    // Tells whether this block is in the list, so that freeing works even if tracking was switched
    // in between.
    bool tracked;
};

std::atomic<long> g_allocs{0};
std::atomic<long> g_frees{0};
std::atomic<bool> g_tracking{true};
std::mutex g_mutex;  // guards the list of tracked blocks
BlockHeader g_tracked{&g_tracked, &g_tracked, 0, false};
long g_live_tracked = 0;

// The caller must hold g_mutex.
void unlink_tracked(BlockHeader* header) {
    header->prev->next = header->next;
    header->next->prev = header->prev;
    header->next = header->prev = header;
    --g_live_tracked;
}

}  // namespace

void* sfl_block_alloc(std::size_t size) {
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    header->size = size;
    header->next = header->prev = header;
    header->tracked = false;
    if (g_tracking.load(std::memory_order_relaxed)) {
        std::lock_guard lock(g_mutex);
        header->tracked = true;
        header->next = g_tracked.next;
        header->prev = &g_tracked;
        g_tracked.next->prev = header;
        g_tracked.next = header;
        ++g_live_tracked;
    }
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    // The header's size is a multiple of its alignment, so the user part is aligned too.
    return header + 1;
}

void sfl_block_free(void* block) {
    if (!block) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->tracked) {
        std::lock_guard lock(g_mutex);
        unlink_tracked(header);
    }
    g_frees.fetch_add(1, std::memory_order_relaxed);
    std::free(header);
}

char* sfl_text_dup(const char* text) {
    if (!text) return nullptr;
    std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(sfl_block_alloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

void sfl_alloc_tracking_off() { g_tracking.store(false); }
void sfl_alloc_tracking_on() { g_tracking.store(true); }
bool sfl_alloc_tracking_is_on() { return g_tracking.load(); }

// Pointers to tracked blocks are invalid afterwards and must not be freed again.
void sfl_alloc_release_all() {
    std::lock_guard lock(g_mutex);
    while (g_tracked.next != &g_tracked) {
        BlockHeader* header = g_tracked.next;
        unlink_tracked(header);
        g_frees.fetch_add(1, std::memory_order_relaxed);
        // Freed directly, since sfl_block_free would lock g_mutex a second time.
        std::free(header);
    }
}

long sfl_alloc_count() { return g_allocs.load(); }
long sfl_free_count() { return g_frees.load(); }
long sfl_alloc_live_tracked() {
    std::lock_guard lock(g_mutex);
    return g_live_tracked;
}
