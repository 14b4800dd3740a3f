/*
 * Tests the memory counters, the linked chain and the symbol table. Chains are circular around a
 * bare sfl_node head that carries no name: fill_chain appends NameNode elements, and names_of
 * walks from head.next until it is back at the head. The allocation counters and the tracking
 * switch are shared by the whole process, so tests compare differences from a starting count and
 * put tracking back on.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sfl/sfl_list.h"
#include "platform/sfl/sfl_mem.h"
#include "platform/sfl/sfl_symtab.h"

namespace {

// The links must stay the first member: the helpers and the sort's compare function cast an
// sfl_node pointer straight to NameNode.
struct NameNode {
    sfl_node links;
    const char* name;
};

std::vector<std::string> names_of(const sfl_node* head) {
    std::vector<std::string> names;
    for (const sfl_node* node = head->next; node != head; node = node->next)
        names.push_back(reinterpret_cast<const NameNode*>(node)->name);
    return names;
}

void fill_chain(sfl_node* head, const std::vector<const char*>& names) {
    // head->prev is read anew for each name, so each node goes behind the current last one and the
    // names keep their order. Only the pointer is stored, so the texts must outlive the chain.
    for (const char* name : names) sfl_node_new<NameNode>(head->prev)->name = name;
}

}  // namespace

TEST(SflMemory, CountsAllocationsAndFreesAndReleasesTrackedBlocks) {
    long allocs = sfl_alloc_count(), frees = sfl_free_count();
    char* copy = sfl_text_dup("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    void* block = sfl_block_alloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[99], 0);  // zeroed
    // The duplicated text and the block make two allocations.
    EXPECT_EQ(sfl_alloc_count() - allocs, 2);
    sfl_block_free(copy);
    sfl_block_free(nullptr);
    // Two calls but one free: freeing null is not counted.
    EXPECT_EQ(sfl_free_count() - frees, 1);
    EXPECT_EQ(sfl_text_dup(nullptr), nullptr);

    long live = sfl_alloc_live_tracked();
    // At least one, not exactly one, since other tracked blocks may be alive in the process
    // besides `block`.
    EXPECT_GE(live, 1);
    sfl_alloc_release_all();  // frees `block`
    EXPECT_EQ(sfl_alloc_live_tracked(), 0);

    sfl_alloc_tracking_off();
    void* untracked = sfl_block_alloc(8);
    sfl_alloc_release_all();  // does not know it
    EXPECT_EQ(sfl_alloc_live_tracked(), 0);
    // Allocated while tracking was off, this block is not covered by sfl_alloc_release_all and has
    // to be freed by hand.
    sfl_block_free(untracked);
    sfl_alloc_tracking_on();
}

TEST(SflChain, LinksDetachesSplicesAndUnlinks) {
    sfl_node head;
    fill_chain(&head, {"a", "b", "c"});
    EXPECT_EQ(names_of(&head), (std::vector<std::string>{"a", "b", "c"}));
    sfl_node* a = head.next;
    sfl_node* c = head.prev;
    // The node is still linked at the front when it is moved; the order b, c, a shows that it also
    // left its old place.
    sfl_node_link_after(a, c);  // move a to the end
    EXPECT_EQ(names_of(&head), (std::vector<std::string>{"b", "c", "a"}));
    sfl_node_link_before(a, head.next);
    EXPECT_EQ(names_of(&head), (std::vector<std::string>{"a", "b", "c"}));
    sfl_node_detach(head.next->next);
    EXPECT_EQ(names_of(&head), (std::vector<std::string>{"a", "c"}));
    {
        sfl_node other;
        fill_chain(&other, {"x", "y"});
        // The nodes of `other` go in behind "a". `other` must end up empty, as its head goes out
        // of scope with this block and no node may still point to it.
        sfl_chain_splice(head.next, &other);
        EXPECT_TRUE(sfl_chain_empty(&other));
    }
    EXPECT_EQ(names_of(&head), (std::vector<std::string>{"a", "x", "y", "c"}));
    EXPECT_EQ(sfl_chain_size(&head), 4u);
    long frees = sfl_free_count();
    sfl_chain_unlink(&head);
    EXPECT_TRUE(sfl_chain_empty(&head));
    // The four are a, x, y and c; the count was read after "b" had been detached.
    EXPECT_EQ(sfl_free_count() - frees, 4);
    sfl_node_delete(nullptr);  // ignored
}

TEST(SflChain, CombSortOrdersByCompare) {
    struct Case {
        std::vector<const char*> input;
        std::vector<std::string> sorted;
    };
    // Covers the empty chain, a single node, one swap, a longer mixed run of 13 names and repeated
    // names.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"one"}, {"one"}},
        {{"b", "a"}, {"a", "b"}},
        {{"m", "z", "a", "q", "b", "y", "c", "x", "d", "w", "e", "v", "f"},
         {"a", "b", "c", "d", "e", "f", "m", "q", "v", "w", "x", "y", "z"}},
        {{"d", "d", "a", "d", "a"}, {"a", "a", "d", "d", "d"}},
    };
    for (const auto& test_case : cases) {
        sfl_node head;
        fill_chain(&head, test_case.input);
        sfl_chain_sort(&head, [](const sfl_node* left, const sfl_node* right) {
            return std::strcmp(reinterpret_cast<const NameNode*>(left)->name,
                               reinterpret_cast<const NameNode*>(right)->name);
        });
        EXPECT_EQ(names_of(&head), test_case.sorted);
        // The back links must agree with the forward order.
        std::vector<std::string> backwards;
        // Walking back from the tail and inserting at the front gives the names in forward order
        // again, so both directions can be compared with the same list.
        for (sfl_node* node = head.prev; node != &head; node = node->prev)
            backwards.insert(backwards.begin(), reinterpret_cast<NameNode*>(node)->name);
        EXPECT_EQ(backwards, test_case.sorted);
        sfl_chain_unlink(&head);
    }
}

TEST(SflSymtab, PutFindEachRemoveKeepEntryOrder) {
    sfl_symtab* table = sfl_symtab_new();
    sfl_symtab_put(table, "server:portbase", "5000");
    sfl_symtab_put(table, "server:webpages", "webpages");
    sfl_symtab_put(table, "ftp:root", "ftp");
    sfl_symtab_put(table, "server:portbase", "6000");  // replaced in place
    ASSERT_NE(sfl_symtab_find(table, "server:portbase"), nullptr);
    EXPECT_EQ(sfl_symtab_find(table, "server:portbase")->value, "6000");
    // Lookup is case-sensitive.
    EXPECT_EQ(sfl_symtab_find(table, "Server:portbase"), nullptr);
    EXPECT_EQ(sfl_symtab_value(table, "nothing", "dflt"), "dflt");
    EXPECT_EQ(sfl_symtab_value(nullptr, "x", "d"), "d");

    std::vector<std::string> order;
    sfl_symtab_each(table, [&](const sfl_symbol& symbol) {
        order.push_back(symbol.name);
        return true;
    });
    // The second put of server:portbase changed the value but kept its first position.
    EXPECT_EQ(order, (std::vector<std::string>{"server:portbase", "server:webpages", "ftp:root"}));

    EXPECT_TRUE(sfl_symtab_remove(table, "server:webpages"));
    EXPECT_FALSE(sfl_symtab_remove(table, "server:webpages"));
    EXPECT_EQ(sfl_symtab_size(table), 2u);
    // Many removals and re-entries keep lookups right across compaction.
    for (int i = 0; i < 100; ++i)
        sfl_symtab_put(table, std::string("k") + std::to_string(i), std::to_string(i));
    for (int i = 0; i < 100; i += 2) sfl_symtab_remove(table, std::string("k") + std::to_string(i));
    for (int i = 0; i < 100; ++i) {
        const sfl_symbol* symbol = sfl_symtab_find(table, std::string("k") + std::to_string(i));
        if (i % 2) {
            // An assertion that ends the test, because the next line reads through the pointer.
            ASSERT_NE(symbol, nullptr);
            EXPECT_EQ(symbol->value, std::to_string(i));
        } else {
            EXPECT_EQ(symbol, nullptr);
        }
    }
    // Two entries were left from before, and the 50 odd numbers of the 100 remain: 52.
    EXPECT_EQ(sfl_symtab_size(table), 52u);
    std::size_t visited = sfl_symtab_each(table, [](const sfl_symbol&) { return false; });
    // The symbol whose callback returns false ends the walk but still counts as visited.
    EXPECT_EQ(visited, 1u);
    sfl_symtab_delete(table);
}
