/*
 * Tests the model directly, without sockets or threads: bytes go into PbxModel::receive(), and the
 * actions it returns are cut back into frames and checked. The fixture plays the server and keeps
 * its next block number in block, which request() and one() advance and send_raw() leaves alone.
 * Tests set block by hand to act out a restart, a wrap or skipped numbers, so the order of
 * requests within a test matters. Further tests compare the demo data with the server's own model
 * tables, write and read pool files, and feed the model random input.
 */
#include "tools/pbxsim/model.h"

#include "platform/sfl/sfl_console.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "tools/pbxsim/defaults.h"
#include "tools/pbxsim/pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace pbxsim {
namespace {

// Dereferenced unchecked, so the text must be valid hex.
Bytes hex(const char* s) { return *from_hex(s); }

// Plays the server's side against the model, numbering its frames as the
// server does (20..200).
class PbxsimModel : public ::testing::Test {
protected:
    // Declared before the model, which is constructed with it: members are built in the order of
    // their declaration.
    FrameLog log;
    PbxModel model{log};
    // The number that the next request() will carry.
    std::uint8_t block = 20;
    // The raw actions of the last send_raw(), kept because a cut frame no longer shows its delay.
    std::vector<Action> last_actions;

    void SetUp() override {
        model.load_demo();
        model.line_opened();
    }

    // Sends the bytes as they are and does not count them in block. All Send actions feed a single
    // cutter, so a frame spread over several of them still comes out whole.
    std::vector<Frame> send_raw(const Bytes& bytes) {
        last_actions = model.receive(bytes);
        std::vector<Frame> frames;
        FrameCutter cut;
        for (const Action& a : last_actions)
            if (a.type == Action::Send) cut.feed(a.bytes);
        while (auto f = cut.next()) frames.push_back(*f);
        return frames;
    }
    // A request with the next block number; returns the answer frames.
    std::vector<Frame> request(std::uint8_t opcode, std::uint8_t value, const Bytes& data) {
        const Bytes f = build_frame(block, opcode, value, data);
        // The frame above already has the old number. The count runs 199, 200, 20.
        block = block >= 200 ? 20 : block + 1;
        return send_raw(f);
    }
    // For requests that must get exactly one answer. It returns a value, so it cannot use ASSERT;
    // with no answer it records the failure and hands back an empty frame.
    Frame one(std::uint8_t opcode, std::uint8_t value, const Bytes& data) {
        auto frames = request(opcode, value, data);
        EXPECT_EQ(frames.size(), 1u) << "opcode " << int(opcode);
        return frames.empty() ? Frame{} : frames[0];
    }
    static std::string text_of(const Frame& f) {
        auto d = f.data();
        // The text of a version or denial answer starts after five bytes of data, so the frame
        // must hold at least that many.
        return std::string(d.begin() + 5, d.end());
    }
};

TEST_F(PbxsimModel, VersionReplyCarriesModelProtocolAndKeywords) {
    const Frame f = one(0x20, 1, hex("0B10CA0000 1A0C10 0A0B0C 00"));
    EXPECT_TRUE(f.check_ok());
    EXPECT_EQ(f.opcode(), 0x20);
    EXPECT_EQ(f.lead_block, 20);
    const std::string text = text_of(f);
    EXPECT_EQ(text.back(), '\0');
    // The fields are separated by tabs: model code, 21, pool version, and a single blank where the
    // access code goes. Once a code is set below, it stands between the tabs instead.
    EXPECT_EQ(
        text.rfind(model.config().model_code + "\t21\t" + std::to_string(model.config().pool_version) + "\t \t", 0), 0u)
        << text;
    for (const char* kw : {"X=1", "M=1", "S=1", "A=0", "G=1,"}) EXPECT_NE(text.find(kw), std::string::npos) << kw;
    // config() gives access to the live settings, so the next answer already follows them: X=1
    // disappears and the access code shows.
    model.config().offer_protocol2 = false;
    model.config().access_code = "1234";
    const std::string t2 = text_of(one(0x20, 1, hex("0B10CA000000000000000000")));
    EXPECT_EQ(t2.find("X=1"), std::string::npos);
    EXPECT_NE(t2.find("\t1234\t"), std::string::npos);
}

TEST_F(PbxsimModel, BusyRefusedAndDeniedAnswers) {
    Rule busy;
    busy.what = Rule::Busy;
    busy.opcode = 0x20;
    // Two busy answers, then the third request is served normally. Each request has its own block
    // number, so none is taken for a repeat.
    busy.remaining = 2;
    model.add_rule(busy);
    EXPECT_EQ(one(0x20, 1, hex("00")).opcode(), 0x16);
    EXPECT_EQ(one(0x20, 1, hex("00")).opcode(), 0x16);
    EXPECT_EQ(one(0x20, 1, hex("00")).opcode(), 0x20);
    Rule refuse;
    refuse.what = Rule::Refuse;
    refuse.opcode = 0x20;
    model.add_rule(refuse);
    EXPECT_EQ(one(0x20, 1, hex("00")).opcode(), 0x17);
    Rule deny;
    deny.what = Rule::Deny;
    deny.opcode = 0x20;
    deny.reason = 1;
    model.add_rule(deny);
    model.config().access_code = "4711";
    // The last two bytes of the request, 12 34, come back as the text "1234", followed by a tab
    // and the configured code 4711. The rule's reason is in byte 1 of the answer.
    const Frame d = one(0x20, 1, hex("0B11CB1234"));
    EXPECT_EQ(d.opcode(), 0x18);
    EXPECT_EQ(d.data()[1], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data().data() + 5)), "1234\t4711");
    // After a refusal the confirmation request gets a 'w' frame, no numbered answer.
    const Frame w = one(0x23, 1, hex("00"));
    EXPECT_EQ(w.opcode(), 0x77);
}

// The PBX numbers its answers with a count of its own. It starts at 20, goes up to 200 and
// continues at 22, while the server's count continues at 20. Only a 20 that was not due makes the
// PBX start again.
TEST_F(PbxsimModel, BlockNumbersCountUpWrapTo22AndRestartWithTheServer) {
    EXPECT_EQ(one(0x20, 1, hex("00")).lead_block, 20);
    EXPECT_EQ(one(0x23, 1, hex("00")).lead_block, 21);
    EXPECT_EQ(one(0x28, 1, hex("0000")).lead_block, 22);
    // The server starts its count again (block 20 where 23 was due).
    block = 20;
    EXPECT_EQ(one(0x20, 1, hex("00")).lead_block, 20);
    // Run the PBX's count to 200: the next is 22.
    std::uint8_t last = 20;
    // After the answer numbered 20, these 180 requests take 21 to 200.
    for (int i = 0; i < 180; ++i) last = one(0x40, 1, hex("00")).lead_block;
    EXPECT_EQ(last, 200);
    // The server's count has wrapped in the same step, so this request carries 20. It was due
    // after 200 and therefore does not reset the PBX, whose answer is 22.
    EXPECT_EQ(one(0x40, 1, hex("00")).lead_block, 22);
    // The server's own wrap from 200 to 20 is no restart.
    block = 200;
    // The server jumps from 21 to 200 here. That is no restart either, so the PBX's count simply
    // goes on.
    const std::uint8_t before = one(0x40, 1, hex("00")).lead_block;
    EXPECT_EQ(block, 20);
    EXPECT_EQ(one(0x40, 1, hex("00")).lead_block, before + 1);
}

TEST_F(PbxsimModel, KeepAliveCountsInTheServersSequence) {
    one(0x20, 1, hex("00"));  // 20
    // Keep-alives take numbers 21..23 of the server's count without carrying them.
    for (int i = 0; i < 3; ++i) {
        auto w = send_raw(build_frame(0xDE, 0x77, 1, hex("0000")));
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].opcode(), 0x77);
        EXPECT_EQ(w[0].lead_block, 0xDE);
    }
    block = 24;
    // The 'w' answers carried 0xDE and took no number, so the answer after 20 is 21.
    EXPECT_EQ(one(0x23, 1, hex("00")).lead_block, 21);
}

TEST_F(PbxsimModel, RepeatedFrameGetsTheSameAnswerAgain) {
    // Built once and sent twice, because a repeat is the same frame byte for byte. request() would
    // give the second one a new number and so make it a new request.
    const Bytes req = build_frame(20, 0x20, 1, hex("0B10CA"));
    auto a = send_raw(req);
    auto b = send_raw(req);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].lead_block, b[0].lead_block);
    EXPECT_EQ(a[0].body, b[0].body);
    // The server's repeat request (opcode 2) brings the last answer back too.
    block = 21;
    // This request takes number 21 of the server's count, but the answer it brings back keeps its
    // old number.
    auto c = request(0x02, 1, {});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].body, a[0].body);
    EXPECT_EQ(c[0].lead_block, a[0].lead_block);
    // The PBX's count has not moved.
    EXPECT_EQ(one(0x23, 1, hex("00")).lead_block, 21);
}

// After 200 the server sends 20 whether its count wrapped or started again, so the number alone
// cannot tell the PBX which it was. Only the repeats of a refused answer reveal the restart.
TEST_F(PbxsimModel, RestartJustAtTheServersWrapIsFoundOnTheRepeats) {
    for (int i = 0; i < 5; ++i) one(0x40, 1, hex("00"));  // PBX at 25 next
    // Puts the server at the end of its count, so that the next frame is numbered 20 either way.
    block = 200;
    EXPECT_EQ(one(0x40, 1, hex("00")).lead_block, 25);
    // The server now starts its count again; its next number is 20 either way.
    const Bytes first = build_frame(20, 0x20, 1, hex("0B10CA"));
    auto a = send_raw(first);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].lead_block, 26);  // taken for a continuation
    // The server refuses 26 and repeats: once as it was, then numbered 20.
    auto r1 = send_raw(first);
    ASSERT_EQ(r1.size(), 1u);
    EXPECT_EQ(r1[0].lead_block, 26);
    auto r2 = send_raw(first);
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(r2[0].lead_block, 20);
    // Only the number of the answer has changed, not its content.
    EXPECT_EQ(r2[0].body, a[0].body);
    // The server took 20: the count goes on from there.
    block = 21;
    EXPECT_EQ(one(0x23, 1, hex("00")).lead_block, 21);
}

TEST_F(PbxsimModel, BadFramesGetARepeatRequest) {
    auto r = send_raw(build_frame(20, 0x20, 1, hex("00"), /*corrupt_check=*/true));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].opcode(), 0x02);
    EXPECT_TRUE(r[0].check_ok());
    Bytes mismatch = build_frame(21, 0x20, 1, hex("00"));
    // The second byte from the end is the closing block number. With 21 in front and 22 here, the
    // two disagree.
    mismatch[mismatch.size() - 2] = 22;
    auto m = send_raw(mismatch);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].opcode(), 0x02);
    // Repeat requests are numbered like other answers and move the PBX's count on by one.
    EXPECT_EQ(m[0].lead_block, r[0].lead_block + 1);
}

// Plays a complete read: the request is sent twice and the second answer gives the counts, then
// each 0x01 fetches a frame of records until 0x12 marks the end, and 0x24 closes the read. The
// collected records must equal the model's table.
TEST_F(PbxsimModel, ConfigurationReadDeliversEveryElement) {
    const auto& elements = model.table().elements;
    const Bytes read_all = hex("040000FFFF");
    one(0x10, 1, read_all);
    const Frame counts = one(0x10, 1, read_all);
    auto cd = counts.data();
    ASSERT_EQ(cd.size(), 4u);
    // The count takes two bytes, low byte first.
    EXPECT_EQ(cd[2] | (cd[3] << 8), static_cast<int>(elements.size()));
    ElementTable got;
    int frames = 0;
    for (;;) {
        const Frame f = one(0x01, 1, hex("00"));
        if (f.opcode() == 0x12) break;
        ASSERT_EQ(f.opcode(), 0x10);
        // Keeps the loop from running forever if the end mark never comes.
        ASSERT_LT(++frames, 100);
        auto d = f.data();
        EXPECT_LE(d.size(), model.config().max_answer_bytes);
        std::size_t pos = 0;
        // The frame's value is its number of records. Each record has a length byte that does not
        // count itself, then module, element, a two-byte index with the low byte first, and the
        // data. A length of 6 thus means 4 bytes of address and 2 of data.
        for (int i = 0; i < f.value(); ++i) {
            const std::size_t len = d[pos];
            got.set(d[pos + 1], d[pos + 2], static_cast<std::uint16_t>(d[pos + 3] | (d[pos + 4] << 8)),
                    Bytes(d.begin() + pos + 5, d.begin() + pos + 1 + len));
            pos += len + 1;
        }
        // The records must fill the frame exactly, with nothing left over.
        EXPECT_EQ(pos, d.size());
    }
    // Makes sure that the demo table is too large for one frame, so the division into several is
    // really tested.
    EXPECT_GT(frames, 1);
    EXPECT_EQ(got.elements, elements);
    EXPECT_EQ(one(0x24, 1, hex("00")).opcode(), 0x01);
}

TEST_F(PbxsimModel, ConfigurationReadOfOneModule) {
    // The second byte selects the module, here 5.
    const Bytes req = hex("0405000000");
    one(0x1E, 1, req);
    const Frame counts = one(0x1E, 1, req);
    EXPECT_EQ(counts.data()[2], 8);  // module 5 holds 8 elements
    const Frame f = one(0x01, 1, hex("00"));
    EXPECT_EQ(f.value(), 8);
    EXPECT_EQ(f.data()[1], 5);
    // All eight records fitted into one frame, so the end mark follows at once.
    EXPECT_EQ(one(0x01, 1, hex("00")).opcode(), 0x12);
}

TEST_F(PbxsimModel, ConfigurationWriteStoresRecords) {
    const Bytes records = hex("06 0F0003000203 05 0F010300 0D");  // (15,0,3)=02 03 and (15,1,3)=0D
    // The value 2 is the number of records in the data. Sending the same data with 3 below must
    // fail.
    const Frame ack = one(0x11, 2, records);
    EXPECT_EQ(ack.opcode(), 0x01);
    ASSERT_TRUE(model.table().find(15, 0, 3));
    EXPECT_EQ(*model.table().find(15, 0, 3), hex("0203"));
    EXPECT_EQ(*model.table().find(15, 1, 3), hex("0D"));
    // Ends the write; its answer is 0x04, not the 0x01 given to the records.
    EXPECT_EQ(one(0x12, 1, hex("00")).opcode(), 0x04);
    // A record count that does not fit the data is refused.
    EXPECT_EQ(one(0x11, 3, records).opcode(), 0x17);
}

TEST_F(PbxsimModel, ModuleListInTheNewForm) {
    const Frame f = one(0x42, 1, hex("00"));
    auto d = f.data();
    const auto& codes = model.config().module_codes;
    ASSERT_EQ(d.size(), 3 + 2 * codes.size());
    // Here the length byte counts itself, unlike the one in a configuration record. It has to fit
    // one byte, so at most 126 codes are possible: 3 + 2 * 126 = 255.
    EXPECT_EQ(d[0], d.size());
    EXPECT_EQ(d[1], 0xFF);
    EXPECT_EQ(d[2], 0xFF);
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(d[3 + 2 * i] | (d[4 + 2 * i] << 8), codes[i]);
}

TEST_F(PbxsimModel, CallChargesAfterTheLastId) {
    // The id is in the last two bytes, low byte first, so 02 00 is 2. The records after it are
    // wanted, not the one with that id.
    const Bytes req = hex("0600000000 0200");  // after id 2
    one(0x32, 1, req);
    const Frame counts = one(0x32, 1, req);
    EXPECT_EQ(counts.data()[0], 6);
    EXPECT_EQ(counts.data()[1], 3);  // ids 3, 4 and 5
    const Frame f = one(0x01, 1, hex("00"));
    ASSERT_EQ(f.opcode(), 0x32);
    ASSERT_EQ(f.value(), 3);
    auto d = f.data();
    // The id uses the low 13 bits of the two bytes; the mask removes the upper three.
    const int id = (d[5] | (d[6] << 8)) & 0x1FFF;
    EXPECT_EQ(id, 3);
    const std::size_t n = d[20];
    // Byte 20 is the length of the number that follows it. Index 2 is the third demo record, the
    // one with id 3.
    EXPECT_EQ(std::string(d.begin() + 21, d.begin() + 21 + n), model.call_records()[2].number);
    EXPECT_EQ(one(0x01, 1, hex("00")).opcode(), 0x12);
}

TEST_F(PbxsimModel, CallerListEntriesWithPortBitmap) {
    one(0x34, 1, hex("0100"));
    const Frame counts = one(0x34, 1, hex("0100"));
    EXPECT_EQ(counts.data()[0], 2);
    const Frame f = one(0x01, 1, hex("00"));
    ASSERT_EQ(f.opcode(), 0x34);
    ASSERT_EQ(f.value(), 2);
    auto d = f.data();
    // Two entries of 71 bytes: a length byte of 70 and the 70 bytes it counts.
    ASSERT_EQ(d.size(), 142u);
    EXPECT_EQ(d[0], 70);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[1])), "0301234567");
    // For these low ports, bit n of the entry's last byte stands for port n, so 0x06 = 2 + 4 means
    // ports 1 and 2.
    EXPECT_EQ(d[70], 0x01);       // first entry: port 0
    EXPECT_EQ(d[71 + 70], 0x06);  // second entry: ports 1 and 2
}

TEST_F(PbxsimModel, SpeedRequestAndBreakGetNoAnswer) {
    EXPECT_TRUE(request(0x45, 1, hex("010500")).empty());
    EXPECT_EQ(model.requested_speed(), 115200);
    EXPECT_TRUE(request(0x03, 1, hex("00")).empty());
    // A CTI frame sent by the server is taken in silence too.
    EXPECT_TRUE(send_raw(build_frame(0xDE, 0x72, 1, hex("0B3030313150323030313000"))).empty());
}

// One rule of each kind is set for the same opcode, and its effect is compared with the plain
// answer 0x01 that the following request gets.
TEST_F(PbxsimModel, ScriptedRules) {
    struct Case {
        Rule::What what;
        int answers;  // frames expected
        int opcode;   // opcode of the answer, -1 none
        int delay_ms;
        bool check_ok;
    } cases[] = {
        {Rule::Drop, 0, -1, 0, true},
        {Rule::Corrupt, 1, 0x01, 0, false},
        {Rule::Delay, 1, 0x01, 250, true},
        {Rule::Answer, 1, 0x33, 0, true},
    };
    for (const Case& c : cases) {
        // All fields are filled in for each kind, but a rule uses only its own: the 250 ms show up
        // for Delay alone, and 0x33 for Answer alone.
        Rule r;
        r.what = c.what;
        r.opcode = 0x19;
        r.delay_ms = 250;
        r.answer_opcode = 0x33;
        r.data = hex("AB");
        model.add_rule(r);
        // request() and not one(), because a dropped answer leaves no frame. The delay is checked
        // before the next request, which overwrites last_actions.
        auto frames = request(0x19, 1, hex("00"));
        ASSERT_EQ(static_cast<int>(frames.size()), c.answers) << int(c.what);
        if (c.answers) {
            EXPECT_EQ(frames[0].opcode(), c.opcode);
            EXPECT_EQ(frames[0].check_ok(), c.check_ok);
            EXPECT_EQ(last_actions[0].delay_ms, c.delay_ms);
        }
        // The rule is used up: the next request gets the plain answer.
        auto plain = request(0x19, 1, hex("00"));
        ASSERT_EQ(plain.size(), 1u);
        EXPECT_EQ(plain[0].opcode(), 0x01);
        EXPECT_TRUE(plain[0].check_ok());
    }
}

TEST_F(PbxsimModel, DroppedAnswerIsMadeOnTheRepeat) {
    Rule r;
    r.what = Rule::Drop;
    r.opcode = 0x20;
    model.add_rule(r);
    const Bytes req = build_frame(20, 0x20, 1, hex("00"));
    EXPECT_TRUE(send_raw(req).empty());
    // With no stored answer to bring back, the repeat is answered afresh. It gets 20, so the
    // dropped answer used up no number.
    auto again = send_raw(req);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].opcode(), 0x20);
    EXPECT_EQ(again[0].lead_block, 20);
}

TEST_F(PbxsimModel, EveryFrameIsLogged) {
    request(0x20, 1, hex("0B10"));
    send_raw(build_frame(21, 0x23, 1, hex("00"), true));
    auto entries = log.snapshot();
    // Both frames were received, the second with a bad check. The model's answers add no entries
    // of their own.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].opcode, 0x20);
    EXPECT_EQ(entries[0].data, hex("0B10"));
    EXPECT_TRUE(entries[0].check_ok);
    EXPECT_FALSE(entries[1].check_ok);
    EXPECT_NE(entries[0].to_string().find("op=20"), std::string::npos);
}

// Checks the default identity against the server's own model tables, so a default that the server
// does not know, or a pool version outside the model's range, fails here.
TEST(PbxsimDefaults, IdentityIsAKnownModelWithASupportedVersion) {
    const int id = pbx_info_model_id(defaults::model_code().c_str());
    ASSERT_GT(id, 0);
    EXPECT_NE(pbx_info_model_name(static_cast<int>(PBX_BRAND_OWN), id), nullptr);
    EXPECT_GE(defaults::pool_version(), pbx_info_oldest_pool_version(static_cast<int>(PBX_BRAND_OWN), id));
    EXPECT_LE(defaults::pool_version(), pbx_info_latest_pool_version(static_cast<int>(PBX_BRAND_OWN), id, 0));
    // Caller lists need format 49 or newer; CTI frames then carry block 0xDE.
    EXPECT_GE(defaults::pool_version(), 49);
}

// The demo's phone book holds exactly the entries that the server derives
// ("#pb") for the demo identity, each name and number a text with its zero
// byte as the server's pool keeps texts.
TEST(PbxsimDefaults, DemoPhoneBookHasEveryEntryTheServerDerives) {
    cfg_pool* pool = cfgp_new("demo", "pbxsim");
    ASSERT_NE(pool, nullptr);
    const ElementTable demo = demo_table();
    cfgp_set_model_code(pool, demo.model_code.c_str());
    pool->version = static_cast<std::uint8_t>(demo.version);
    pool->sub_revision = static_cast<std::uint8_t>(demo.sub_revision);
    // Discards what the server code prints to the console while it works out the features. The
    // second call ends the redirection and must follow before the test goes on.
    sfl_console_redirect([](std::string_view) {});
    pbx_set_features(pool);
    sfl_console_redirect({});
    // Copied out before the pool is freed, and the pool is freed before the next ASSERT, so a
    // mismatch leaks nothing.
    const auto entries = pool->counts.get_int("#pb");
    cfgp_free(pool);
    ASSERT_EQ(entries, defaults::kPhonebookEntries);
    // In module 30, element 0 holds the names and element 1 the numbers, under the same index.
    for (int element : {0, 1}) {
        for (int i = 0; i < entries; ++i) {
            const Bytes* e = demo.find(30, static_cast<std::uint8_t>(element), static_cast<std::uint16_t>(i));
            ASSERT_NE(e, nullptr) << element << " " << i;
            ASSERT_FALSE(e->empty());
            EXPECT_EQ(e->back(), 0) << element << " " << i;
        }
        // The index after the last one must be missing, so the book has no more entries than the
        // server expects.
        EXPECT_EQ(demo.find(30, static_cast<std::uint8_t>(element), static_cast<std::uint16_t>(entries)), nullptr);
    }
    const Bytes anna{'A', 'n', 'n', 'a', ' ', 'M', 'u', 'e', 'l', 'l', 'e', 'r', 0};
    EXPECT_EQ(*demo.find(30, 0, 0), anna);
    // The fourth entry has an empty number: the element exists and holds just the zero byte.
    EXPECT_EQ(*demo.find(30, 1, 3), Bytes{0});
}

TEST(PbxsimPool, FileRoundTripAndRefusals) {
    const auto dir = std::filesystem::temp_directory_path() / ("pbxsim_pool_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "demo.lnvf").string();
    const ElementTable demo = demo_table();
    std::string err;
    ASSERT_TRUE(write_pool_file(path, demo, err)) << err;
    ElementTable back;
    ASSERT_TRUE(read_pool_file(path, back, err)) << err;
    EXPECT_EQ(back.model_code, demo.model_code);
    EXPECT_EQ(back.version, demo.version);
    EXPECT_EQ(back.sub_revision, demo.sub_revision);
    EXPECT_EQ(back.module_codes, demo.module_codes);
    EXPECT_EQ(back.elements, demo.elements);
    // Format versions outside 10..13 and foreign files are refused.
    for (const char* header : {"NV-Cfg web\tFV14\t\t\t\n", "NV-Cfg web\tFV9\t\t\t\n", "Other\tFV13\n"}) {
        // The first two headers have the right name with a version just outside the range; the
        // third has a valid version under a foreign name.
        const std::string bad = (dir / "bad.lnvf").string();
        FILE* f = std::fopen(bad.c_str(), "wb");
        std::fputs(header, f);
        std::fclose(f);
        ElementTable t;
        EXPECT_FALSE(read_pool_file(bad, t, err)) << header;
    }
    ElementTable none;
    // A missing file is reported by the return value, like a bad one.
    EXPECT_FALSE(read_pool_file((dir / "missing").string(), none, err));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pbxsim

namespace pbxsim {
namespace {

// Junk and frames with random opcodes and data: the model answers what it
// can and afterwards still serves a clean request.
TEST(PbxsimModelRobust, RandomInputLeavesTheModelServing) {
    FrameLog log;
    PbxModel model(log);
    model.load_demo();
    model.line_opened();
    // The fixed seed gives the same input on each run, so a failure can be reproduced.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 80), kind(0, 3);
    for (int i = 0; i < 3000; ++i) {
        Bytes chunk(static_cast<std::size_t>(len(rng)));
        for (auto& b : chunk) b = static_cast<std::uint8_t>(byte(rng));
        // About a quarter of the chunks stay raw junk. The rest become well-formed frames with
        // random block number, value and data, so they get past the framing and reach the handling
        // of each opcode, and the block count is thrown about as well.
        if (kind(rng) != 0) {
            const std::uint8_t ops[] = {0x01, 0x10, 0x11, 0x1A, 0x1E, 0x30, 0x32, 0x34, 0x37, 0x42, 0x45, 0x20};
            chunk = build_frame(static_cast<std::uint8_t>(byte(rng)), ops[byte(rng) % 12],
                                static_cast<std::uint8_t>(byte(rng)), chunk);
        }
        model.receive(chunk);
    }
    model.receive(Bytes{0x0D});  // end whatever frame the junk left open
    // A plain version request; whatever the random input did to the model's state, it must be
    // answered with a correct 0x20 frame.
    const auto actions = model.receive(build_frame(20, 0x20, 1, Bytes{0x0B, 0x10}));
    FrameCutter cut;
    for (const Action& a : actions) cut.feed(a.bytes);
    auto f = cut.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode(), 0x20);
    EXPECT_TRUE(f->check_ok());
}

}  // namespace
}  // namespace pbxsim
