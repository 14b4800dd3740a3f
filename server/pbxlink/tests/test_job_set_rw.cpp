// Configuration read and write against the simulated PBX: full and module
// reads, a read/write/read round trip, the write's frame rules and its
// change flags, failures, cancel and time-out.
#include <cstring>

#include "server/pbxlink/tests/job_agent_fixture.h"

namespace {

// The pool's elements as the simulator's table type, for comparing.
std::map<pbxsim::ElementKey, pbxsim::Bytes> elements_of(const cfg_pool* p) {
  std::map<pbxsim::ElementKey, pbxsim::Bytes> out;
  cfgp_const_iter it(p);
  while (const cfg_data* e = it.next())
    out[pbxsim::ElementKey{e->module, e->element, e->index}] = pbxsim::Bytes(e->data(), e->data() + e->length);
  return out;
}

// Gives an element new data and flags it as changed; the flag is what a write with "dirty" selects
// by.
void set_changed(cfg_pool* p, int module, int element, int index, pbxsim::Bytes data) {
  cfgp_set_data(p, module, element, index, static_cast<int>(data.size()), data.data());
  cfgp_mark_changed(p, module, element, index);
}

TEST_F(JobAgents, FullReadFillsThePoolAndItsHeader) {
  cfgp_set_data(local, 99, 1, 1, 1, "x");  // not at the PBX: a full read removes it
  ASSERT_EQ(run({"job_rvd 0 set_r", "job_set_r 0 local"}), 0);
  const auto t = sim_table();
  EXPECT_EQ(elements_of(local), t.elements);
  EXPECT_STREQ(local->model_code, t.model_code.c_str());
  EXPECT_EQ(local->version, t.version);
  EXPECT_EQ(local->sub_revision, t.sub_revision);
  EXPECT_EQ(local->loaded, 1);
  // The read leaves the pool locked. Scripts therefore need an unlock step of their own, flagged
  // to run after a failure too.
  EXPECT_EQ(local->locked, 1);
  EXPECT_EQ(local->module_count, static_cast<int>(t.module_codes.size()));
  const auto reads = frame_data(0x10);
  ASSERT_EQ(reads.size(), 2u);
  // Without a mask argument the request asks for everything: the last two bytes are the mask
  // 0xFFFF.
  EXPECT_EQ(reads[0], (pbxsim::Bytes{0x04, 0, 0, 0xFF, 0xFF}));
}

TEST_F(JobAgents, UpdateAndModuleReadsKeepOtherElements) {
  cfgp_set_data(local, 99, 1, 1, 1, "x");
  ASSERT_EQ(run({"job_rvd 0 set_r", "job_set_r 0 local mask=255 update=1"}), 0);
  EXPECT_NE(cfgp_find(local, 1, 99, 1), nullptr);
  // The mask goes low byte first, so 255 is sent as FF 00. Neither this update nor the group read
  // below is a full read, so element 99, unknown to the PBX, has to survive both. Note that
  // cfgp_find() takes the index before module and element.
  EXPECT_EQ(frame_data(0x10)[0], (pbxsim::Bytes{0x04, 0, 0, 0xFF, 0x00}));
  ASSERT_EQ(run({"job_rvd 0 set_r", "job_set_r 0 local group=5"}), 0);
  EXPECT_NE(cfgp_find(local, 1, 99, 1), nullptr);
  EXPECT_EQ(frame_data(0x1E).at(0), (pbxsim::Bytes{0x04, 5, 0, 0, 0}));
}

// Tells the error codes apart: 1 for an unknown pool or an answer with the wrong opcode, 4 for an
// answer whose records do not add up, 2 for no answer at all. In the bad record the length byte
// says 9, but four bytes follow.
TEST_F(JobAgents, ReadAndWriteFailures) {
  EXPECT_EQ(run({"job_set_r 0 nosuchpool"}), 1);
  EXPECT_EQ(run({"job_set_w 0 nosuchpool"}), 1);
  sim_do("answer 0x01 0x33 1 00");
  EXPECT_EQ(run({"job_set_r 0 local"}), 1);  // unexpected answer opcode
  EXPECT_EQ(local->loaded, 0);
  sim_do("answer 0x01 0x10 1 0901020300");  // record longer than the answer
  EXPECT_EQ(run({"job_set_r 0 local"}), 4);
  ASSERT_TRUE(reopen_passive());
  sim_do("drop always 0x01");
  EXPECT_EQ(run({"job_set_r 0 local"}, 120), 2);
}

TEST_F(JobAgents, ReadIsCancelled) {
  sim_do("delay 100000 1 0x01");
  const int nr = submit({"job_set_r 0 local"});
  // The cancel must meet a read under way. The answer is held back, and the request has to be out
  // before cancel() is called.
  ASSERT_TRUE(wait_frames(0x01, 1));
  cancel(nr);
  ASSERT_TRUE(wait_job(nr));
  EXPECT_EQ(nvjob_find(nr)->error_code, 5);
}

TEST_F(JobAgents, ReadWriteReadRoundTrip) {
  ASSERT_EQ(run({"job_rvd 0 set_r", "job_set_r 0 local"}), 0);
  cfg_pool* session = cfgp_registry_add(nv::server().pools, "S1", "admin");
  cfgp_copy_all(session, local, 0);
  set_changed(session, 0, 1, 0, {0x11, 0x22, 0x33});
  // Together with the next element this covers the awkward cases: bytes that framing has to
  // escape, an index that does not fit in one byte (300), and a long element of 80 bytes.
  set_changed(session, 15, 2, 7, {0x02, 0x03, 0x0C, 0x0D, 'a'});  // bytes that need escaping
  set_changed(session, 40, 3, 300, pbxsim::Bytes(80, 0x41));
  cfgp_merge(local, session);
  ASSERT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 local,dirty"}), 0);
  EXPECT_EQ(cfgp_is_changed(local), 0);
  EXPECT_EQ(frame_data(0x12).size(), 1u);
  // Only the three changed elements went, in key order.
  std::vector<int> modules;
  // A frame holds several records, each a length byte followed by that many bytes, the first of
  // them the module. A length of 9 therefore moves the offset by 10.
  for (const auto& f : frame_data(0x11))
    for (std::size_t off = 0; off < f.size(); off += f[off] + 1u) modules.push_back(f[off + 1]);
  EXPECT_EQ(modules, (std::vector<int>{0, 15, 40}));
  const auto expected = elements_of(local);
  // Reads into a fresh pool, so the comparison shows what the PBX stored and not what local still
  // held.
  cfg_pool* again = cfgp_registry_add(nv::server().pools, "again", "system");
  ASSERT_EQ(run({"job_rvd 0 set_r", "job_set_r 0 again"}), 0);
  EXPECT_EQ(elements_of(again), expected);
}

TEST_F(JobAgents, WriteWithoutDirtySendsAllButMarkedElements) {
  cfgp_set_data(local, 1, 1, 1, 2, "ab");
  cfgp_set_data(local, 1, 1, 2, 2, "cd");
  // Excludes this one element from a full write. The other two go out although neither was flagged
  // as changed.
  cfgp_mark_element(local, 1, 1, 2);
  cfgp_set_data(local, 1, 1, 3, 2, "ef");
  ASSERT_EQ(run({"job_set_w 0 local"}), 0);
  const auto t = sim_table();
  EXPECT_NE(t.find(1, 1, 1), nullptr);
  EXPECT_EQ(t.find(1, 1, 2), nullptr);
  EXPECT_NE(t.find(1, 1, 3), nullptr);
}

TEST_F(JobAgents, DirectWriteUsesItsOpcodes) {
  set_changed(local, 2, 2, 2, {1});
  ASSERT_EQ(run({"job_set_w 0 local,dirty direct=1"}), 0);
  EXPECT_EQ(frame_data(0x1A).size(), 1u);
  EXPECT_EQ(frame_data(0x1F).size(), 1u);
  EXPECT_EQ(frame_data(0x11).size(), 0u);
}

TEST_F(JobAgents, TooLargeElementFailsBeforeAnyFrame) {
  set_changed(local, 1, 1, 1, {1, 2, 3});
  // The first element would fit and comes earlier in key order, yet no frame may go out: sizes are
  // checked for the whole write before sending starts. The limit lies between 89 and 90 data
  // bytes.
  set_changed(local, 200, 1, 1, pbxsim::Bytes(90, 0x41));
  EXPECT_EQ(run({"job_set_w 0 local,dirty"}), 25);
  EXPECT_EQ(frame_data(0x11).size(), 0u);
  EXPECT_EQ(cfgp_is_changed(local), 1);  // nothing lost
  // 89 bytes fit.
  cfgp_remove_element(local, 1, 200, 1);
  set_changed(local, 200, 1, 1, pbxsim::Bytes(89, 0x41));
  EXPECT_EQ(run({"job_set_w 0 local,dirty"}), 0);
}

TEST_F(JobAgents, EditDuringWriteIsKeptForTheNextWrite) {
  for (int i = 0; i < 10; ++i) set_changed(local, 5, 1, static_cast<std::uint16_t>(i), pbxsim::Bytes(40, 0x30));
  // Holds back the first answer so that the edit below falls into the running write. When the
  // write ends, it may clear the flags of untouched elements such as index 0, but not that of
  // index 9, or the new data would not be sent next time.
  sim_do("delay 300 1 0x11");
  const int nr = submit({"job_set_w 0 local,dirty"});
  ASSERT_TRUE(wait_frames(0x11, 1));
  set_changed(local, 5, 1, 9, pbxsim::Bytes(40, 0x39));  // edited while the write runs
  ASSERT_TRUE(wait_job(nr));
  ASSERT_EQ(nvjob_find(nr)->state, JOB_STATE_DONE);
  EXPECT_EQ(cfgp_find(local, 0, 5, 1)->flags & CFG_CHANGED, 0);
  EXPECT_EQ(cfgp_find(local, 9, 5, 1)->flags & CFG_CHANGED, CFG_CHANGED);
  ASSERT_EQ(run({"job_set_w 0 local,dirty"}), 0);
  EXPECT_EQ(sim_table().find(5, 1, 9)->at(0), 0x39);
}

TEST_F(JobAgents, FailedWriteKeepsTheFlags) {
  set_changed(local, 3, 1, 1, {1, 2});
  sim_do("answer 0x11 0x17 1 00");
  EXPECT_EQ(run({"job_set_w 0 local,dirty"}), 4);
  EXPECT_EQ(cfgp_is_changed(local), 1);
  ASSERT_TRUE(reopen_passive());
  // Here the elements themselves get through and just the closing 0x12 frame stays unanswered. The
  // flags must still be set, so they may not be cleared as the 0x11 frames are answered.
  sim_do("drop always 0x12");
  EXPECT_EQ(run({"job_set_w 0 local,dirty"}, 120), 2);
  EXPECT_EQ(cfgp_is_changed(local), 1);
}

// The link cut in the middle of a read or a write (the media transport's
// connection closed while the PBX holds its answer back): the job fails
// with its code, the pool keeps what a retry needs, and the retry works.
TEST_F(JobAgents, LinkCutDuringAReadOrAWriteFailsTheJobAndTheRetryWorks) {
  sim_do("delay 100000 1 0x01");
  int nr = submit({"job_rvd 0 set_r", "job_set_r 0 local"});
  ASSERT_TRUE(wait_frames(0x01, 1));
  sim_do("hangup 200");
  ASSERT_TRUE(wait_job(nr, 120));
  EXPECT_EQ(nvjob_find(nr)->state, JOB_STATE_FAILED);
  EXPECT_NE(nvjob_find(nr)->error_code, 0);
  // The framer opens the link again after its pause.
  for (int i = 0; i < 60 && nvframer_cti_state() == 0; ++i) advance_s(1);
  // The loop above also ends after 60 tries without a link, so the state has to be checked before
  // the retry.
  ASSERT_NE(nvframer_cti_state(), 0);
  ASSERT_EQ(run({"job_rvd 0 set_r", "job_set_r 0 local"}, 120), 0);
  EXPECT_EQ(elements_of(local), sim_table().elements);

  set_changed(local, 3, 1, 1, {1, 2});
  sim_do("delay 100000 1 0x11");
  nr = submit({"job_rvd 0 set_w", "job_set_w 0 local,dirty"});
  ASSERT_TRUE(wait_frames(0x11, 1));
  sim_do("hangup 200");
  ASSERT_TRUE(wait_job(nr, 120));
  EXPECT_EQ(nvjob_find(nr)->state, JOB_STATE_FAILED);
  EXPECT_NE(nvjob_find(nr)->error_code, 0);
  // The framer opens the link again after its pause.
  for (int i = 0; i < 60 && nvframer_cti_state() == 0; ++i) advance_s(1);
  ASSERT_NE(nvframer_cti_state(), 0);
  EXPECT_EQ(cfgp_is_changed(local), 1);  // nothing counts as written
  ASSERT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 local,dirty"}, 120), 0);
  EXPECT_EQ(cfgp_is_changed(local), 0);
}

TEST_F(JobAgents, IncompatiblePoolModelIsNotWritten) {
  set_changed(local, 3, 1, 1, {1, 2});
  // A model code other than the simulated PBX's stops the write with code 19 before any element is
  // sent.
  cfgp_set_model_code(local, "XQ99");
  EXPECT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 local,dirty"}), 19);
  EXPECT_EQ(frame_data(0x11).size(), 0u);
}

}  // namespace
