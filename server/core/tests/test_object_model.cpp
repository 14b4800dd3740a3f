/*
 * Checks how objects connect signals to slots, in what order slots run, and what happens to
 * connections when either end is destroyed. Probe objects log to one shared list from their slots
 * and destructors, and most tests compare that list with an expected sequence. The fixture empties
 * the list before each test, and tests that destroy objects while setting up clear it again before
 * the part they check.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/object_model.h"

using namespace nv;

namespace {

std::vector<std::string> calls;

// A class with a signal, a plain slot and a virtual slot.
class probe : public object {
 public:
  // The derived constructor runs after this one and may install a longer table, as killer does;
  // the last set_signals call wins.
  explicit probe(std::string name, object* parent = nullptr) : object(parent), name(std::move(name)) {
    set_signals(table());
  }
  // Runs before the base class destructor, so "~name" is logged ahead of the destroyed signal and
  // of any child's destructor.
  ~probe() override { calls.push_back("~" + name); }
  static const signal_table& table() {
    // The inherited "destroyed" takes position 0, so these entries are 1 to 5, and click() and
    // change() emit by those positions. An entry with a function is a plain slot, one with only a
    // number is a virtual slot, and one with neither is a signal. Inserting an entry shifts the
    // positions used below.
    static const signal_table t(object_signals(), {
                                                      {"clicked", 0, nullptr},
                                                      {"changed", 0, nullptr},
                                                      {"on_plain", 0, &plain},
                                                      {"on_virtual", 7, nullptr},
                                                      {"on_destroyed", 0, &seen_destroyed},
                                                  });
    return t;
  }
  // The index is the number given in the table entry, 7 for on_virtual, not its position 4.
  void call_slot(int index, object* sender, void*) override {
    calls.push_back(name + ".virtual" + std::to_string(index) + "<-" + static_cast<probe*>(sender)->name);
  }
  static void plain(object* receiver, object* sender, void* arg) {
    calls.push_back(static_cast<probe*>(receiver)->name + ".plain<-" + static_cast<probe*>(sender)->name +
                    (arg ? std::string(":") + static_cast<const char*>(arg) : ""));
  }
  // The sender is left unused because its probe part, including name, is already destroyed when
  // "destroyed" is emitted.
  static void seen_destroyed(object* receiver, object*, void*) {
    calls.push_back(static_cast<probe*>(receiver)->name + ".saw_destroyed");
  }
  // The cast only fits the void* parameter of emit; the plain slot reads the text as const again.
  void click(const char* arg = nullptr) { emit(1, const_cast<char*>(arg)); }
  void change() { emit(2, nullptr); }
  std::string name;
};

class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
};

}  // namespace

TEST_F(ObjectModel, LookUps) {
  probe p("p");
  EXPECT_EQ(object_find_signal(&p, "destroyed"), &p.signals()[0]);
  EXPECT_EQ(object_find_signal(&p, "clicked"), &p.signals()[1]);
  // A slot is not found as a signal even when its function is null, as it is here; the number 7
  // marks it as a slot.
  EXPECT_EQ(object_find_signal(&p, "on_virtual"), nullptr);
  EXPECT_EQ(object_find_slot(&p, "destroyed"), nullptr);
  EXPECT_EQ(object_find_slot(&p, "clicked"), nullptr);
  EXPECT_EQ(object_find_slot(&p, "on_plain"), &p.signals()[3]);
  EXPECT_EQ(object_find_slot(&p, "on_virtual"), &p.signals()[4]);
  EXPECT_TRUE(p.class_info().derives_from(object::object_class()));
  EXPECT_TRUE(object::object_class().derives_from(root_object::root_class()));
}

TEST_F(ObjectModel, ConnectUnknownNamesMakesNothing) {
  probe a("a"), b("b");
  EXPECT_FALSE(object_connect(&a, "nosuch", &b, "on_plain"));
  EXPECT_FALSE(object_connect(&a, "clicked", &b, "nosuch"));
  EXPECT_FALSE(object_connect(nullptr, "clicked", &b, "on_plain"));
  EXPECT_FALSE(object_connect(&a, "clicked", nullptr, "on_plain"));
  // A refused connect must not leave a half-made record at either end.
  EXPECT_EQ(a.out_count(), 0u);
  EXPECT_EQ(b.in_count(), 0u);
}

TEST_F(ObjectModel, EmitCallsPlainAndVirtualSlotsInOrderTwiceForTwoConnections) {
  probe a("a"), b("b"), c("c");
  ASSERT_TRUE(object_connect(&a, "clicked", &b, "on_plain"));
  ASSERT_TRUE(object_connect(&a, "clicked", &c, "on_virtual"));
  // Repeats the first connection on purpose: equal connections are not merged, so b is called
  // twice, with c between them in the order of connecting.
  ASSERT_TRUE(object_connect(&a, "clicked", &b, "on_plain"));
  ASSERT_TRUE(object_connect(&a, "changed", &c, "on_plain"));
  a.click("x");
  EXPECT_EQ(calls, (std::vector<std::string>{"b.plain<-a:x", "c.virtual7<-a", "b.plain<-a:x"}));
}

TEST_F(ObjectModel, DisconnectWithMisspelledSignalMatchesAnySignal) {
  probe a("a"), b("b");
  object_connect(&a, "clicked", &b, "on_plain");
  object_connect(&a, "changed", &b, "on_plain");
  object_connect(&a, "changed", &b, "on_virtual");
  // The unknown name acts as no filter on the signal, so both on_plain connections go, from
  // "clicked" and from "changed". The slot name still counts, which leaves only the on_virtual
  // connection.
  EXPECT_TRUE(object_disconnect(&a, "clikced", &b, "on_plain"));
  EXPECT_EQ(a.out_count(), 1u);
  EXPECT_EQ(b.in_count(), 1u);
  a.change();
  EXPECT_EQ(calls, (std::vector<std::string>{"b.virtual7<-a"}));
  EXPECT_FALSE(object_disconnect(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ObjectModel, PartialDisconnectKeepsReceiverBookkeeping) {
  // Disconnecting one of two connections to a receiver must leave the other
  // one known to the receiver, so destroying it removes that connection.
  probe a("a");
  auto* b = new probe("b");
  object_connect(&a, "clicked", b, "on_plain");
  object_connect(&a, "changed", b, "on_plain");
  object_disconnect(&a, "clicked", b, "on_plain");
  EXPECT_EQ(b->in_count(), 1u);
  delete b;
  EXPECT_EQ(a.out_count(), 0u);
  // Drops the "~b" entry that the delete has just logged.
  calls.clear();
  a.change();  // must not reach the destroyed receiver
  EXPECT_TRUE(calls.empty());
}

TEST_F(ObjectModel, DestroyingReceiverRemovesSenderConnections) {
  probe a("a");
  auto* b = new probe("b");
  object_connect(&a, "clicked", b, "on_plain");
  // With connections both ways, b is a receiver and a sender, so its destruction must clean a's
  // outgoing and incoming records.
  object_connect(b, "clicked", &a, "on_plain");
  delete b;
  EXPECT_EQ(a.out_count(), 0u);
  EXPECT_EQ(a.in_count(), 0u);
  calls.clear();
  a.click();
  EXPECT_TRUE(calls.empty());
}

TEST_F(ObjectModel, DestroyedIsEmittedAndChildrenGoInOrder) {
  probe watcher("w");
  auto* parent = new probe("parent");
  auto* c1 = new probe("c1", parent);
  auto* c2 = new probe("c2", parent);
  // The grandchild is not watched, so only its destructor shows in the log.
  new probe("g", c1);
  for (object* o : {static_cast<object*>(parent), static_cast<object*>(c1), static_cast<object*>(c2)})
    ASSERT_TRUE(object_connect(o, "destroyed", &watcher, "on_destroyed"));
  EXPECT_EQ(parent->children().size(), 2u);
  delete parent;
  // Each object logs its destructor, then emits "destroyed", then deletes its children in order of
  // creation. The walk is depth first: g goes with c1 before c2 is touched.
  EXPECT_EQ(calls, (std::vector<std::string>{"~parent", "w.saw_destroyed", "~c1", "w.saw_destroyed", "~g", "~c2",
                                             "w.saw_destroyed"}));
  EXPECT_EQ(watcher.in_count(), 0u);
}

TEST_F(ObjectModel, ExplicitChildDeleteLeavesParent) {
  probe parent("parent");
  auto* c = new probe("c", &parent);
  new probe("d", &parent);
  // The child must take itself off the parent's list, or the parent's destructor would delete it a
  // second time. The other child, d, is left for the parent to delete.
  delete c;
  ASSERT_EQ(parent.children().size(), 1u);
  EXPECT_EQ(static_cast<probe*>(parent.children().front())->name, "d");
}

namespace {
struct killer : probe {
  // The probe constructor has already set its own table, so the longer one must be set again here
  // for the kill slots to be found.
  explicit killer(std::string n) : probe(std::move(n)) { set_signals(table()); }
  static const signal_table& table() {
    static const signal_table t(probe::table(), {{"kill_self", 0, [](object* r, object*, void*) { delete r; }},
                                                 {"kill_sender", 0, [](object*, object* s, void*) { delete s; }}});
    return t;
  }
};
}  // namespace

TEST_F(ObjectModel, SlotsMayDeleteReceiverOrSenderDuringEmission) {
  probe a("a"), b("b");
  // Allocated with new because the kill_self slot deletes it.
  auto* k = new killer("k");
  ASSERT_TRUE(object_connect(&a, "clicked", k, "kill_self"));
  ASSERT_TRUE(object_connect(&a, "clicked", k, "on_plain"));  // gone with k
  ASSERT_TRUE(object_connect(&a, "clicked", &b, "on_plain"));
  a.click();
  // The emission skips k's second connection once k is gone, yet still goes on to b.
  EXPECT_EQ(calls, (std::vector<std::string>{"~k", "b.plain<-a"}));
  EXPECT_EQ(a.out_count(), 1u);

  calls.clear();
  auto* s = new probe("s");
  killer k2("k2");
  ASSERT_TRUE(object_connect(s, "clicked", &k2, "kill_sender"));
  ASSERT_TRUE(object_connect(s, "clicked", &b, "on_plain"));
  s->click();
  // When the sender dies in a slot, the emission stops, so b is not called. After click() returns,
  // s is dangling and must not be used.
  EXPECT_EQ(calls, (std::vector<std::string>{"~s"}));
  EXPECT_EQ(k2.in_count(), 0u);
  EXPECT_EQ(b.in_count(), 1u);  // only a's connection is left
}

TEST_F(ObjectModel, SignalMapperEmitsValueAndOwnsIt) {
  struct sink {
    static void got(object*, object*, void* arg) {
      // The mapper passes its value in the pointer argument itself, so the pointer is turned back
      // into a number and not followed.
      calls.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(arg)));
    }
  };
  probe button("button");
  // The first argument says how the value is owned: 0 is a plain number, 1 an object to delete and
  // 2 a malloc block to free.
  signal_mapper m(0, 42, nullptr);
  // Static because a member function of a local struct cannot use an automatic variable of the
  // enclosing function.
  static const signal_table sink_table(object::object_signals(), {{"take", 0, &sink::got}});
  struct sink_obj : object {
    sink_obj() { set_signals(sink_table); }
  } target;
  ASSERT_TRUE(object_connect(&button, "clicked", &m, "map"));
  ASSERT_TRUE(object_connect(&m, "mapped", &target, "take"));
  // The click runs the mapper's "map" slot, which emits "mapped" with 42 to the target's "take"
  // slot.
  button.click();
  EXPECT_EQ(calls, (std::vector<std::string>{"42"}));
  calls.clear();
  auto* owned = new probe("owned");
  delete signal_mapper_new(1, reinterpret_cast<std::uintptr_t>(owned), nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"~owned"}));
  delete signal_mapper_new(2, reinterpret_cast<std::uintptr_t>(std::malloc(16)), nullptr);  // freed (ASan checks)
  EXPECT_STREQ(signal_mapper::mapper_class().name, "signal_mapper");
}
