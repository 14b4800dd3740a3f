// The configuration application over HTTP on the simulated PBX: read,
// edit, send; the personal tree's read at once; what other users may not
// reach.
#include "server/webapps/nvcfg/tests/nvcfg_rig.h"

#include "server/pbxlink/cfgp_access.h"

using namespace nvcfgtest;

namespace {

// Follows one number through the whole round trip: read from the PBX into the session's pool,
// renamed by a form post, sent back, and compared between pool and simulator. Each step posts from
// the page the last one left, and both jobs must be followed before their results are checked.
class Nvcfg : public NvcfgRig {};

TEST_F(Nvcfg, AdministratorReadsRenamesANumberAndSends) {
  const std::string sid = session_of_user("admin");
  reply top = page(sid);
  ASSERT_EQ(top.status, 200);
  EXPECT_TRUE(has_name(top.body, "pool_pbx_recv")) << top.body;
  EXPECT_FALSE(has_name(top.body, "pool_pbx_send")) << "nothing to send yet";
  send_form(sid, "pool_pbx_recv=1");
  EXPECT_EQ(field(last.body, "cur_page"), "page_pool_pbx_recv") << last.body;
  send_form(sid, "pool_load_force=1");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  EXPECT_EQ(field(last.body, "cur_page"), "top") << last.body;
  ASSERT_TRUE(pool_of(sid) && pool_of(sid)->loaded);
  EXPECT_EQ(button_class(last.body, "pool_pbx_send"), "toolbtn") << last.body;
  send_form(sid, "jump_page=profi_clip_no_screening_numbers");
  EXPECT_EQ(field(last.body, "cur_page"), "profi_clip_no_screening_numbers") << last.body;
  send_form(sid, "vtcgl_profi_cns=1");
  ASSERT_TRUE(has_name(last.body, "cfg_4_8_1")) << last.body;
  // The name is Latin-1, with the u umlaut as the single byte fc, so it must be URL-encoded. It
  // begins with the bytes 42 fc 72 6f.
  send_form(sid, "cfg_4_8_1=" + url_encode("B\xfcro A"));
  EXPECT_EQ(button_class(last.body, "pool_pbx_send"), "toolbtn@color:blue") << "pending changes";
  send_form(sid, "pool_pbx_send=1");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  cfg_data* e = cfgp_find(pool_of(sid), 1, 4, 8);
  ASSERT_TRUE(e);
  std::string hex;
  for (int i = 0; i < e->length; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", e->data()[i]);
    hex += b;
  }
  const std::string got = sim->command("get 4 8 1");
  // An empty hex string would be found in any reply; the check for 42, the letter B, rules that
  // out.
  EXPECT_NE(got.find(hex), std::string::npos) << got << " / " << hex;
  EXPECT_NE(hex.find("42"), std::string::npos);
  EXPECT_EQ(button_class(last.body, "pool_pbx_send"), "toolbtn") << "plain after the read-back";
}

}  // namespace
