/*
 * Checks the list of extensions offered to a multi-select, running the enumerator over a small
 * pool built by hand. The enumerator returns one item per extension slot and marks the unwanted
 * ones as hidden, so that an item's index stays equal to its slot. A slot is listed when it has a
 * number, shares a bit with the filter's kind mask and, if a capability is asked for, sits on a
 * port that has it. The helper run collects the items by slot, and the tests compare them with the
 * slots the fixture sets up.
 */
#include "server/cfgpages/ext_lists.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_text.h"

namespace {

// Frees the pool with its own function, also when a failed ASSERT leaves a test early.
struct pool_free {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, pool_free>;

// Holds copies of what the enumerator wrote, because the same item is filled again by the next
// call. A missing image becomes an empty icon.
struct listed {
    int kind;
    std::string label;
    std::string icon;
};

// Runs the enumerator as the multi-select does; bit -> item.
std::map<int, listed> run(const cfg_pool* pool, const ext_list_filter* filter) {
    std::map<int, listed> out;
    nv::visual_multi_item item;
    // The bound ends the loop should the enumerator fail to return 0, so a fault shows as a failed
    // comparison and not as a hanging test.
    for (int calls = 0; calls < 1000; ++calls) {
        // Kind, label and image are reset before each call so that nothing from the previous slot
        // remains; the check that hidden items carry no label depends on it. The index is left as
        // the enumerator set it.
        item.kind = nv::MULTI_ITEM_LISTED;
        item.label[0] = 0;
        item.image = nullptr;
        if (!ext_list_enum_in(pool, &item, filter))
            break;
        out[item.index] = {item.kind, item.label, item.image ? item.image : ""};
    }
    return out;
}

// A loaded pool with the first extension 0: slot 1 analogue "Anna" (21) on
// port 3, slot 2 a group (22) on no port, slot 3 DECT (23) on port 4,
// slot 4 analogue on port 5 without a dialable number; the rest free
// without number.
struct ext_fixture {
    pool_ptr pool{cfgp_new("ext", "admin")};
    ext_fixture() {
        cfgp_set_model_code(pool.get(), "M760");
        pool->version = 55;
        pool->module_count = -1;
        pbx_set_features(pool.get());
        pool->loaded = 1;
        // Element 0 of module 15 holds the names and element 1 the numbers, both indexed by slot.
        // Slot 4 gets no number on purpose.
        cfgp_set_string(pool.get(), 15, 0, 1, "Anna", 0);
        cfgp_set_string(pool.get(), 15, 1, 1, "21", 0);
        cfgp_set_string(pool.get(), 15, 1, 2, "22", 0);
        cfgp_set_string(pool.get(), 15, 1, 3, "23", 0);
        pbx_info_load_extension_names(pool.get());
        pbx_info_block* b = pbx_info_edit(pool.get());
        // Clears the slots to free and to port 255, which stands for no port, so that the four set
        // afterwards are the only ones in use.
        for (int s = 0; s < b->extension_count; ++s) {
            b->extension_flags[s] = PBX_EXT_FREE;
            b->extension_port[s] = 255;
        }
        set(b, 1, PBX_EXT_ANALOGUE, 3);
        set(b, 2, PBX_EXT_GROUP, 255);
        set(b, 3, PBX_EXT_DECT, 4);
        set(b, 4, PBX_EXT_ANALOGUE, 5);
    }
    static void set(pbx_info_block* b, int slot, uint32_t flags, int port) {
        b->extension_flags[slot] = flags;
        b->extension_port[slot] = static_cast<uint8_t>(port);
    }
};

// The marker identifies the structure behind the untyped data pointer. The enumerator refuses a
// filter with another marker, as the last test shows.
TEST(ExtList, FilterHoldsItsValues) {
    std::unique_ptr<ext_list_filter, void (*)(void*)> f(ext_list_filter_new(0x83241F, 0xffff, -1),
                                                        ext_list_filter_free);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->marker, 0xbb22cc33u);
    EXPECT_EQ(f->kind_mask, 0x83241F);
    EXPECT_EQ(f->word, 0xffff);
    EXPECT_EQ(f->capability, -1);
}

TEST(ExtList, HiddenByNumberKindMaskAndCapability) {
    ext_fixture fx;
    const cfg_pool* pool = fx.pool.get();
    int count = 0;
    ASSERT_EQ(pbx_info_first_extension(pool, &count), 0);
    // Capability 13 is held by every port; 12 by port 4 but not port 3.
    ASSERT_TRUE(pbx_info_port_can(pool, 3, 13));
    ASSERT_TRUE(pbx_info_port_can(pool, 4, 13));
    ASSERT_FALSE(pbx_info_port_can(pool, 3, 12));
    ASSERT_TRUE(pbx_info_port_can(pool, 4, 12));

    // A row names just the slots it cares about; the others are not compared. Capability -1
    // switches that test off, so the group in slot 2 is listed without a port in "groups only" but
    // hidden once capability 13 is asked for. Slot 4 fits the mask and stays hidden for lack of a
    // number.
    struct row {
        const char* what;
        int mask;
        int capability;
        std::map<int, bool> shown;  // slot -> listed (not hidden)
    } rows[] = {
        {"user page mask", 0x83241F, -1, {{0, false}, {1, true}, {2, false}, {3, true}, {4, false}, {5, false}}},
        {"groups only", static_cast<int>(PBX_EXT_GROUP), -1, {{1, false}, {2, true}, {3, false}}},
        {"analogue only", static_cast<int>(PBX_EXT_ANALOGUE), -1, {{1, true}, {2, false}, {3, false}, {4, false}}},
        {"no bit in common", static_cast<int>(PBX_EXT_DOOR), -1, {{1, false}, {2, false}, {3, false}}},
        {"capability held", 0x83241F, 13, {{1, true}, {3, true}}},
        {"capability by port", 0x83241F, 12, {{1, false}, {3, true}}},
        {"capability, no port", static_cast<int>(PBX_EXT_GROUP), 13, {{2, false}}},
    };
    for (const row& r : rows) {
        ext_list_filter f;
        f.kind_mask = r.mask;
        f.word = 0xffff;
        f.capability = r.capability;
        auto items = run(pool, &f);
        // Hidden slots are returned too. Leaving them out would shift no index here, but the count
        // would fall below the number of slots.
        EXPECT_EQ(static_cast<int>(items.size()), count) << r.what << ": one item per slot";
        for (const auto& [slot, shown] : r.shown)
            EXPECT_EQ(items.at(slot).kind == nv::MULTI_ITEM_LISTED, shown) << r.what << " slot " << slot;
    }
}

// A PBX with fixed numbering (first extension 11): slot i is number 11 + i,
// so slots below the first number's value are listed too.
TEST(ExtList, FixedNumberingListsEverySlotFromTheFirstNumber) {
    ext_fixture fx;
    pbx_info_block* b = pbx_info_edit(fx.pool.get());
    // Slot 1 now stands for number 11 + 1 = 12, which is what its label must contain, although the
    // fixture stored "21" for it.
    b->first_extension = 11;
    ext_list_filter f;
    f.kind_mask = 0x83241F;
    auto items = run(fx.pool.get(), &f);
    ASSERT_TRUE(items.count(1));
    EXPECT_EQ(items.at(1).kind, nv::MULTI_ITEM_LISTED);
    EXPECT_NE(items.at(1).label.find("12"), std::string::npos) << items.at(1).label;
    EXPECT_EQ(items.at(2).kind, nv::MULTI_ITEM_HIDDEN) << "a group is not in the mask";
}

TEST(ExtList, LabelAndIconOfTheExtension) {
    ext_fixture fx;
    ext_list_filter f;
    f.kind_mask = 0x83241F;
    auto items = run(fx.pool.get(), &f);
    nv::safe_string anna;
    // The expected label comes from the shared text function, so the list cannot drift from the
    // other texts for an extension. The two searches after it make sure that this text holds name
    // and number.
    pbx_text_extension(fx.pool.get(), 1, anna, 1);
    EXPECT_EQ(items.at(1).label, anna.str());
    EXPECT_NE(items.at(1).label.find("Anna"), std::string::npos) << items.at(1).label;
    EXPECT_NE(items.at(1).label.find("(21)"), std::string::npos) << items.at(1).label;
    EXPECT_EQ(items.at(1).icon, pbx_extension_icon(PBX_EXT_ANALOGUE));
    EXPECT_EQ(items.at(3).icon, pbx_extension_icon(PBX_EXT_DECT));
    EXPECT_EQ(items.at(4).label, "") << "hidden items carry no label";
}

TEST(ExtList, EndsWithoutPoolOrWithForeignData) {
    ext_fixture fx;
    nv::visual_multi_item item;
    ext_list_filter f;
    EXPECT_EQ(ext_list_enum_in(nullptr, &item, &f), 0);
    // The pool is valid in the second call, so the changed marker is the one reason left for the
    // list to end.
    f.marker = 0xaa11bb22u;
    EXPECT_EQ(ext_list_enum_in(fx.pool.get(), &item, &f), 0);
}

}  // namespace
