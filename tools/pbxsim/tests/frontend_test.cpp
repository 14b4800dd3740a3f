/*
 * Exercises the simulator from outside, as a program at the other end of the line meets it: over
 * the media link, raw TCP, a Unix socket or a pty, through script commands, and as a separate
 * process. Link tests follow a fixed order: start() brings up the simulator and connects the
 * client, open_line() does the opening exchange, then frames and link messages flow. Script
 * commands enter through Simulator::command() or the control socket and change what the client
 * receives next. The pure script tests work on a simulator that is never started.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "tools/pbxsim/defaults.h"
#include "tools/pbxsim/sim.h"
#include "tools/pbxsim/tests/test_client.h"

namespace pbxsim {
namespace {

using namespace std::chrono_literals;
using testing::MediaClient;
using testing::RawClient;

// The result is dereferenced unchecked, so pass only valid hex; blanks between the digits are
// accepted.
Bytes hex(const char* s) { return *from_hex(s); }
// Twelve bytes, the first (0x0B = 11) counting those after it. Byte 10 holds the seconds, here
// 0x0C = 12; the busy test changes it to make otherwise equal requests differ.
const Bytes kDateTime = *from_hex("0B10CA0000 1A0C10 0A0B0C 00");

// Call this from inside a running test: current_test_info() is null elsewhere. Process id and test
// name keep parallel runs out of each other's directories.
std::string temp_dir(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() /
        ("pbxsim_" + name + "_" + std::to_string(::getpid()) + "_" + info->name());
    // The name of a parametrised test contains a slash, as in
    // "AnswersFramesAndSendsUnsolicited/Tcp", so the path can be two levels deep and both must be
    // created.
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Each test calls start() itself, so that it can pass its own options and queue script commands
// before the line opens.
class PbxsimMedia : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which media_port() then reports. A failed ASSERT in
    // these helpers leaves only the helper; the calling test runs on.
    void start(SimOptions o = {}) {
        o.media_port = 0;
        sim = std::make_unique<Simulator>(o);
        sim->with_model([](PbxModel& m) { m.load_demo(); });
        std::string err;
        ASSERT_TRUE(sim->start(err)) << err;
        ASSERT_TRUE(client.connect_tcp(sim->media_port()));
    }
    // The 'O' reply tells the client that the link is open. wait_line() then waits for the
    // simulator's own view of it, because commands that send frames answer "error: no line open"
    // until there is a line.
    void open_line() {
        ASSERT_TRUE(client.send_text('I', "serial,a,COM1:"));
        auto r = client.reply();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->type, 'O');
        ASSERT_TRUE(sim->wait_line(5s));
    }
    // Output may stand before the final "ok", as in "4142\nok", so only the last two characters
    // count. A script that fails ends in its error text instead.
    void ok(const std::string& cmd) {
        const std::string r = sim->command(cmd);
        ASSERT_EQ(r.substr(r.size() - 2), "ok") << r;
    }
    // Null until start() has run, since the options are needed to construct it.
    std::unique_ptr<Simulator> sim;
    MediaClient client;
};

TEST_F(PbxsimMedia, OpensAndAnswersFrames) {
    start();
    open_line();
    ASSERT_TRUE(client.send_frame(20, 0x20, 1, kDateTime));
    auto f = client.frame();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->check_ok());
    EXPECT_EQ(f->opcode(), 0x20);
    EXPECT_EQ(f->lead_block, 20);
    // The log keeps link messages ('M') and frames ('F') in one sequence, in order of arrival:
    // first the opening 'I', then the request with its data unchanged.
    const auto entries = sim->log().snapshot();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, 'M');
    EXPECT_EQ(entries[0].msg_type, 'I');
    EXPECT_EQ(entries[1].kind, 'F');
    EXPECT_EQ(entries[1].data, kDateTime);
}

// All cases run in order over one link that is already open. "serial,x,COM1:" differs from the
// accepted opening text only in its middle field and is refused with causes 1 and 9; the last case
// shows that another valid 'I' is still accepted after all the refusals before it.
TEST_F(PbxsimMedia, LinkMessagesAndCommands) {
    start();
    open_line();
    struct Case {
        char type;
        std::string payload;
        char answer;
        Bytes causes;
    } cases[] = {{'C', "9997:59", 'C', {}},        {'D', "", 'D', {}},
                 {'P', "115200", 'O', {}},         {'P', "fast", 'E', {4, 0}},
                 {'Q', "x", 'E', {4, 0}},          {'U', "", 'O', {}},
                 {'I', "modem,a,1:", 'E', {1, 9}}, {'I', "serial,x,COM1:", 'E', {1, 9}},
                 {'I', "serial,p,:", 'E', {1, 9}}, {'I', "capi_b,p,9997:", 'O', {}}};
    for (const auto& c : cases) {
        ASSERT_TRUE(client.send_text(c.type, c.payload));
        auto r = client.reply();
        ASSERT_TRUE(r) << c.type;
        EXPECT_EQ(r->type, c.answer) << c.type << c.payload;
        // The causes are empty for the accepted cases, so this also checks that those replies
        // carry no payload.
        EXPECT_EQ(r->payload, c.causes) << c.type << c.payload;
    }
}

TEST_F(PbxsimMedia, LinkMessagesOfItsOwn) {
    start();
    // The TCP connection from start() is not enough: a media link counts as open only after the
    // 'I' exchange.
    EXPECT_NE(sim->command("message D").find("error: no media link open"), std::string::npos);
    open_line();
    // The payload is optional hex. Without it the message goes out empty, as 'D' and 'Z' do here.
    ok("message D; message E 0102; message Z");
    const std::pair<char, Bytes> expect[] = {{'D', {}}, {'E', {1, 2}}, {'Z', {}}};
    for (const auto& [type, payload] : expect) {
        auto r = client.reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, type);
        EXPECT_EQ(r->payload, payload);
    }
}

// The same 'C' text is accepted once the line is open; before that it gets an 'E' with causes 2
// and 9, not the 1 and 9 of a bad opening text.
TEST_F(PbxsimMedia, ConnectBeforeOpenIsAnError) {
    start();
    ASSERT_TRUE(client.send_text('C', "9997:59"));
    auto r = client.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 'E');
    EXPECT_EQ(r->payload, (Bytes{2, 9}));
}

TEST_F(PbxsimMedia, ScriptedLinkErrors) {
    start();
    // Each error waits for its own kind of message, so all three can be queued before the first
    // one arrives. The numbers may be decimal or hex: 0x34 0x9f comes back as the payload bytes 34
    // 9F.
    ok("open-error 1 2; connect-error 0x34 0x9f; command-error 5 6");
    ASSERT_TRUE(client.send_text('I', "capi_b,a,9997:"));
    auto r = client.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 'E');
    EXPECT_EQ(r->payload, hex("0102"));
    open_line();  // the second open succeeds
    ASSERT_TRUE(client.send_text('C', "9997:59"));
    r = client.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 'E');
    EXPECT_EQ(r->payload, hex("349f"));
    // A numeric speed would normally get 'O', so this 'E' can only come from the scripted command
    // error.
    ASSERT_TRUE(client.send_text('P', "9600"));
    r = client.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 'E');
    EXPECT_EQ(r->payload, hex("0506"));
}

TEST_F(PbxsimMedia, AnswersCutIntoSingleBytes) {
    SimOptions o;
    o.cut = 1;
    start(o);
    open_line();
    ASSERT_TRUE(client.send_frame(20, 0x20, 1, kDateTime));
    auto f = client.frame();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->check_ok());
    // Every byte of the frame came in an 'R' message of its own.
    EXPECT_EQ(client.r_messages, static_cast<int>(build_frame(20, f->opcode(), f->value(), f->data()).size()));
}

TEST_F(PbxsimMedia, AnswersCutAtRandomPoints) {
    SimOptions o;
    o.cut = 7;
    o.cut_random = true;
    // A fixed seed makes the cuts the same on each run, so a failure can be repeated.
    o.seed = 42;
    start(o);
    open_line();
    for (std::uint8_t b = 20; b < 30; ++b) {
        ASSERT_TRUE(client.send_frame(b, 0x20, 1, kDateTime));
        auto f = client.frame();
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->check_ok());
        EXPECT_EQ(f->lead_block, b);
    }
    // Ten answers came back, so more than ten 'R' messages means that at least one answer was
    // really split.
    EXPECT_GT(client.r_messages, 10);
}

TEST_F(PbxsimMedia, BusySequenceThenVersion) {
    start();
    open_line();
    ok("busy 3");
    std::uint8_t block = 20;
    // A frame equal to the one before counts as a repeat and gets the old answer again. Changing
    // the seconds to 0, 1 and 2 makes each try a new request that uses up one of the three busy
    // answers.
    Bytes request = kDateTime;
    for (int i = 0; i < 3; ++i) {
        // The server starts its count again before each new try, seconds later.
        request[10] = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(client.send_frame(20, 0x20, 1, request));
        auto f = client.frame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->opcode(), 0x16);
        EXPECT_EQ(f->lead_block, block);
    }
    // The seconds are 12 here, so this too is a new request, and with the busy answers spent it
    // gets the version reply.
    ASSERT_TRUE(client.send_frame(20, 0x20, 1, kDateTime));
    auto f = client.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode(), 0x20);
}

TEST_F(PbxsimMedia, UnsolicitedFrames) {
    start();
    EXPECT_NE(sim->command("config-change").find("error: no line open"), std::string::npos);
    open_line();
    ok("cti-record S 11 0301234567 ring; config-change; w; x 0102");
    // The frames must arrive in the order of the statements: cti-record gives 0x72, config-change
    // 0x55, w 0x77 and x 0x78.
    const std::uint8_t opcodes[] = {0x72, 0x55, 0x77, 0x78};
    for (std::uint8_t opc : opcodes) {
        auto f = client.frame();
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->check_ok());
        EXPECT_EQ(f->opcode(), opc);
        EXPECT_EQ(f->lead_block, 0xDE);  // the demo's pool format version is 45 or above
    }
    // The first number after cti becomes the value of the frame, checked below as 2. The version
    // set just before already applies to this frame.
    ok("set version 40; cti 2 0b4349530131013201330b4349530134013501 36");
    auto old = client.frame();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->lead_block, 0x20);  // older pool format versions: 0x20
    EXPECT_EQ(old->value(), 2);
    ok("after 50 config-change");
    auto later = client.frame();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->opcode(), 0x55);
}

// A line that is down drops frames instead of holding them back. The frame sent after "line up"
// gets 0x01, the answer to 0x23; a late answer to the first request would show up here as 0x20.
TEST_F(PbxsimMedia, LineDownSilencesBothWays) {
    start();
    open_line();
    ok("line down");
    ASSERT_TRUE(client.send_frame(20, 0x20, 1, kDateTime));
    EXPECT_FALSE(client.frame(200ms));
    ok("line up");
    // The server counted the lost frame as sent, so its next number is 21.
    ASSERT_TRUE(client.send_frame(21, 0x23, 1, hex("00")));
    auto f = client.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode(), 0x01);
}

TEST_F(PbxsimMedia, CtiRecordLayout) {
    start();
    open_line();
    ok("cti-record X 12 \"0301 234\" alert");
    auto f = client.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->value(), 1);
    const auto d = f->data();
    // The first byte counts all that follow: 2 for "CI", 1 for the letter X, 3 for "12", 9 for the
    // number and 6 for "alert" make 21, or 0x15. Each text has its length in front. The quotes
    // keep "0301 234" one word, so its blank is sent and counted among the 8.
    const Bytes expect = hex("15 4349 58 02 3132 08 30333031 20323334 05 616c657274");
    EXPECT_EQ(Bytes(d.begin(), d.end()), expect);
}

TEST_F(PbxsimMedia, CtiFrameBetweenRequestAndDelayedAnswer) {
    start();
    open_line();
    // The trigger fires when the 0x10 request arrives, while the delay holds back only the answer,
    // so the CTI frame overtakes it. The answer still carries 20, because the CTI frame takes no
    // number from the count.
    ok("on 0x10 cti-record S 11 555 ring; delay 300 1 0x10");
    ASSERT_TRUE(client.send_frame(20, 0x10, 1, hex("040000FFFF")));
    auto first = client.frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->opcode(), 0x72);
    auto second = client.frame();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->opcode(), 0x10);
    EXPECT_EQ(second->lead_block, 20);
}

TEST_F(PbxsimMedia, TriggersWithoutEndRunOncePerFrame) {
    start();
    open_line();
    // Both triggers watch the same opcode and fire in the order they were set. The one with
    // "always" stays; the other is used up by the first frame, which leaves three frames for block
    // 20 and two for each later one.
    ok("on 0x23 always w; on 0x23 x 01");
    for (std::uint8_t b = 20; b < 23; ++b) {
        ASSERT_TRUE(client.send_frame(b, 0x23, 1, hex("00")));
        std::vector<int> ops;
        for (int i = 0; i < (b == 20 ? 3 : 2); ++i) {
            auto f = client.frame();
            ASSERT_TRUE(f);
            ops.push_back(f->opcode());
        }
        // The triggers' frames go out before the answer.
        EXPECT_EQ(ops, b == 20 ? (std::vector<int>{0x77, 0x78, 0x01}) : (std::vector<int>{0x77, 0x01})) << int(b);
    }
}

TEST_F(PbxsimMedia, LineLossClosesTheLink) {
    start();
    open_line();
    // Without "always" this trigger works for one frame, so the same request on the second
    // connection is answered instead of cutting the line again.
    ok("on 0x20 hangup");
    ASSERT_TRUE(client.send_frame(20, 0x20, 1, kDateTime));
    EXPECT_TRUE(client.closed_within(5s));
    // The server reconnects and opens again.
    MediaClient again;
    ASSERT_TRUE(again.connect_tcp(sim->media_port()));
    auto f = again.open_and_ask_version(kDateTime);
    ASSERT_TRUE(f);
    // The new line starts its answers at block 20.
    EXPECT_EQ(f->lead_block, 20);
}

TEST_F(PbxsimMedia, GarbageBytesGoOutAsTheyAre) {
    start();
    open_line();
    ok("garbage 55AA03FF0D");
    // Read as a link message, not as a frame: these bytes form no frame, and the test needs them
    // exactly as they were sent.
    auto m = client.message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, 'R');
    EXPECT_EQ(m->payload, hex("55AA03FF0D"));
    ok("garbage random 64");
    m = client.message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload.size(), 64u);
}

TEST_F(PbxsimMedia, SpeedCommandFollowsTheLineSpeedWhenLimited) {
    SimOptions o;
    o.rate_bps = 9600;
    start(o);
    open_line();
    ASSERT_TRUE(client.send_text('P', "115200"));
    auto r = client.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 'O');
    // The rate is read after the 'O' has come in, so the new speed must be in force by the time
    // the reply is sent.
    EXPECT_EQ(sim->rate(), 115200);
}

TEST_F(PbxsimMedia, RateLimitSlowsTheLine) {
    SimOptions o;
    o.rate_bps = 9600;  // 960 bytes a second
    start(o);
    open_line();
    // Taken before the command, so that no part of the transmission falls outside the measurement.
    const auto t0 = std::chrono::steady_clock::now();
    ok("garbage random 480");
    std::size_t got = 0;
    // A slowed line may deliver the bytes in several messages, so they are added up until all 480
    // are there.
    while (got < 480) {
        auto m = client.message();
        ASSERT_TRUE(m);
        got += m->payload.size();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // 480 bytes need half a second at 9600 bit/s; the pacing never sends faster.
    EXPECT_GE(secs, 0.4);
}

TEST_F(PbxsimMedia, ControlSocketRunsCommands) {
    SimOptions o;
    o.control = temp_dir("ctl") + "/ctl.sock";
    start(o);
    testing::FdClient ctl;
    ASSERT_TRUE(ctl.connect_unix(o.control));
    // Sends one line and gathers the reply, which may arrive in pieces, until it holds "ok\n" or
    // an error. EXPECT is used because ASSERT does not compile in a function that returns a value.
    auto ask = [&ctl](const std::string& line) {
        EXPECT_TRUE(ctl.write_all(Bytes(line.begin(), line.end())));
        std::string out;
        while (out.find("ok\n") == std::string::npos && out.find("error") == std::string::npos) {
            auto b = ctl.read_some(5s);
            // A timeout or an empty read ends the wait with what has come so far, and the caller's
            // search then fails.
            if (!b || b->empty()) break;
            out.append(b->begin(), b->end());
        }
        return out;
    };
    EXPECT_NE(ask("status\n").find("model="), std::string::npos);
    EXPECT_NE(ask("set access 4711\n").find("ok"), std::string::npos);
    EXPECT_NE(ask("bogus 1\n").find("error: unknown command bogus"), std::string::npos);
    std::string code;
    sim->with_model([&code](PbxModel& m) { code = m.config().access_code; });
    EXPECT_EQ(code, "4711");
    // stop() must take the socket file away, so the check comes after it and before the directory
    // is removed.
    sim->stop();
    EXPECT_FALSE(std::filesystem::exists(o.control));
    std::filesystem::remove_all(std::filesystem::path(o.control).parent_path());
}

// A path given for a socket or a link may already name an ordinary file. start() must then fail
// with a message, and neither it nor the stop() after it may touch the file, whose four bytes of
// "data" are checked each time.
TEST(PbxsimStart, NeverRemovesAFileThatIsNoSocket) {
    const std::string dir = temp_dir("keep");
    const std::string path = dir + "/precious";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("data", f);
    std::fclose(f);
    for (int which = 0; which < 2; ++which) {
        SimOptions o;
        o.media_port = 0;
        (which == 0 ? o.control : o.raw_unix) = path;
        Simulator sim(o);
        std::string err;
        EXPECT_FALSE(sim.start(err));
        EXPECT_FALSE(err.empty());
        sim.stop();
        EXPECT_EQ(std::filesystem::file_size(path), 4u);
    }
    // The same rule holds for the symbolic link to the pty.
    SimOptions o;
    o.media = false;
    o.pty = true;
    o.pty_link = path;
    Simulator sim(o);
    std::string err;
    EXPECT_FALSE(sim.start(err));
    sim.stop();
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
    std::filesystem::remove_all(dir);
}

TEST(PbxsimScript, StatementsAndWords) {
    // Semicolons and line ends separate statements and a # line is dropped, but a semicolon inside
    // braces stays with its statement, braces included. split_words() below then removes the outer
    // braces or quotes and keeps their content as one word.
    EXPECT_EQ(split_statements("busy 2; drop 1\n# note\n  on 0x10 {cti 1 00; hangup}  "),
              (std::vector<std::string>{"busy 2", "drop 1", "on 0x10 {cti 1 00; hangup}"}));
    EXPECT_EQ(split_words("cti-record S \"a b\" {c; d} e"),
              (std::vector<std::string>{"cti-record", "S", "a b", "c; d", "e"}));
    Simulator sim;
    for (const char* bad : {"busy x", "answer 1", "delay", "element 1 2 3 zz", "set nothing 1", "frame 300 1 1"})
        EXPECT_NE(sim.command(bad).find("error:"), std::string::npos) << bad;
    EXPECT_EQ(sim.command("element 15 0 99 4142; get 15 0 99"), "4142\nok");
    // Emptied first, so that the listings below show just what this test adds.
    sim.with_model([](PbxModel& m) { m.table().elements.clear(); });
    EXPECT_EQ(sim.command("elements"), "ok");
    // The listing is sorted by the element's numbers, not by the order of entry: 63 was set first
    // but comes after 1.
    EXPECT_EQ(sim.command("element 63 0 300 ff00; element 1 2 3 41; elements"), "1 2 3 41\n63 0 300 ff00\nok");
    // The first failing statement ends the script, so the last echo must not run.
    EXPECT_EQ(sim.command("echo hi; bogus; echo never").find("never"), std::string::npos);
}

TEST(PbxsimScript, TablesRecordsAndPoolFiles) {
    const std::string dir = temp_dir("script");
    Simulator sim;
    sim.with_model([](PbxModel& m) { m.load_demo(); });
    EXPECT_EQ(sim.command("clear bills; clear callers; bill 77 0301234 90 4 in 3; caller 0891 \"Line 2\" 0,5,111"),
              "ok");
    sim.with_model([](PbxModel& m) {
        ASSERT_EQ(m.call_records().size(), 1u);
        EXPECT_EQ(m.call_records()[0].id, 77);
        EXPECT_TRUE(m.call_records()[0].incoming);
        EXPECT_EQ(m.call_records()[0].user, 3);
        ASSERT_EQ(m.callers().size(), 1u);
        EXPECT_EQ(m.callers()[0].line, "Line 2");
        EXPECT_EQ(m.callers()[0].ports, (std::vector<int>{0, 5, 111}));
    });
    // The list above was accepted with port 111, so 111 is the highest port and 112 the first one
    // refused.
    EXPECT_NE(sim.command("caller 0891 x 112").find("error: bad port list"), std::string::npos);
    const std::string pool = dir + "/saved.lnvf";
    // Element 99 is set after saving. load replaces the whole table with the file's content, so
    // the element is gone afterwards.
    EXPECT_EQ(sim.command("set model M740; save " + pool + "; element 99 1 1 00; load " + pool), "ok");
    EXPECT_NE(sim.command("get 99 1 1").find("error: no such element"), std::string::npos);
    std::string code;
    sim.with_model([&code](PbxModel& m) { code = m.config().model_code; });
    EXPECT_EQ(code, "M740");
    EXPECT_NE(sim.command("load " + dir + "/missing.lnvf").find("error:"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Raw front end

enum class RawKind { Tcp, Unix, Pty };

// Runs one exchange over all three raw transports. There is no 'I' message here: frames go
// straight onto the connection.
class PbxsimRaw : public ::testing::TestWithParam<RawKind> {};

TEST_P(PbxsimRaw, AnswersFramesAndSendsUnsolicited) {
    SimOptions o;
    o.media = false;
    const std::string dir = temp_dir("raw");
    switch (GetParam()) {
    case RawKind::Tcp:
        // Port 0 asks for a free port; raw_tcp_port() reports it after start().
        o.raw_tcp_port = 0;
        break;
    case RawKind::Unix:
        o.raw_unix = dir + "/raw.sock";
        break;
    case RawKind::Pty:
        o.pty = true;
        o.pty_link = dir + "/tty";
        break;
    }
    Simulator sim(o);
    std::string err;
    ASSERT_TRUE(sim.start(err)) << err;
    RawClient c;
    switch (GetParam()) {
    case RawKind::Tcp:
        ASSERT_TRUE(c.connect_tcp(sim.raw_tcp_port()));
        break;
    case RawKind::Unix:
        ASSERT_TRUE(c.connect_unix(o.raw_unix));
        break;
    case RawKind::Pty:
        // The link must lead to the pty that the simulator reports, and the client opens it
        // through the link as a user would.
        ASSERT_EQ(std::filesystem::read_symlink(o.pty_link).string(), sim.pty_path());
        ASSERT_TRUE(c.open_path(o.pty_link));
        break;
    }
    // A frame cut in two writes, with junk in front.
    Bytes req = hex("F0 55");
    const Bytes f = build_frame(20, 0x20, 1, kDateTime);
    req.insert(req.end(), f.begin(), f.end());
    // The first write holds the two junk bytes and five bytes of the frame. The simulator has to
    // skip the junk and keep the started frame until the rest arrives.
    ASSERT_TRUE(c.write_all(Bytes(req.begin(), req.begin() + 7)));
    ASSERT_TRUE(c.write_all(Bytes(req.begin() + 7, req.end())));
    auto a = c.frame();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->opcode(), 0x20);
    EXPECT_TRUE(a->check_ok());
    ASSERT_TRUE(sim.wait_line(5s));
    EXPECT_EQ(sim.command("cti-record S 11 22 33"), "ok");
    auto u = c.frame();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->opcode(), 0x72);
    c.close();
    sim.stop();
    // stop() removes the names it made in the file system, the link to the pty as well as the
    // socket file.
    if (GetParam() == RawKind::Pty) {
        EXPECT_FALSE(std::filesystem::exists(o.pty_link));
    }
    if (GetParam() == RawKind::Unix) {
        EXPECT_FALSE(std::filesystem::exists(o.raw_unix));
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PbxsimRaw, ::testing::Values(RawKind::Tcp, RawKind::Unix, RawKind::Pty),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // and they must differ from each other.
                             return info.param == RawKind::Tcp ? "Tcp" : info.param == RawKind::Unix ? "Unix" : "Pty";
                         });

TEST(PbxsimRawLoss, HangupClosesRawSockets) {
    SimOptions o;
    o.media = false;
    o.raw_tcp_port = 0;
    Simulator sim(o);
    std::string err;
    ASSERT_TRUE(sim.start(err)) << err;
    RawClient c;
    ASSERT_TRUE(c.connect_tcp(sim.raw_tcp_port()));
    // connect() can succeed before the simulator has accepted the connection, so wait for the
    // line; otherwise hangup might find nothing to close.
    ASSERT_TRUE(sim.wait_line(5s));
    EXPECT_EQ(sim.command("hangup"), "ok");
    EXPECT_TRUE(c.closed_within(5s));
}

TEST(PbxsimRawSpeed, SpeedRequestSwitchesALimitedLine) {
    SimOptions o;
    o.media = false;
    o.raw_tcp_port = 0;
    o.rate_bps = 9600;
    Simulator sim(o);
    std::string err;
    ASSERT_TRUE(sim.start(err)) << err;
    RawClient c;
    ASSERT_TRUE(c.connect_tcp(sim.raw_tcp_port()));
    ASSERT_TRUE(c.write_all(build_frame(20, 0x45, 1, hex("010500"))));
    // No reply marks the moment of the switch, so the rate is polled until it changes or five
    // seconds are over.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sim.rate() != 115200 && std::chrono::steady_clock::now() < deadline)
        c.read_some(10ms);  // no answer comes; this only waits
    EXPECT_EQ(sim.rate(), 115200);
}

// ---------------------------------------------------------------------------
// The program

TEST(PbxsimProgram, StartsServesAndStopsOnSignal) {
    const std::string dir = temp_dir("prog");
    const std::string exe = std::string(NV_BINARY_DIR) + "/tools/pbxsim/pbxsim";
    const std::string ctl = dir + "/ctl.sock";
    const std::string pool = dir + "/demo.lnvf";
    // This run only writes the file and exits; the second run below loads it as its pool.
    ASSERT_EQ(std::system((exe + " --write-demo-pool " + pool).c_str()), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child goes straight to exec. If that fails, _exit() leaves without running the exit
    // handlers or flushing the buffers copied from the test process.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(exe.c_str(), exe.c_str(), "--media-port", "0", "--pool", pool.c_str(), "--control", ctl.c_str(), "-e",
                "set access 1234", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end, so a child that dies early ends the input
    // at once instead of leaving the read to its timeout.
    testing::FdClient outp(out[0]);
    std::string text;
    while (text.find("pbxsim: ready\n") == std::string::npos) {
        auto b = outp.read_some(10s);
        ASSERT_TRUE(b && !b->empty()) << text;
        text.append(b->begin(), b->end());
    }
    int port = 0;
    // sscanf matches from the start of the text, so this line must be the first one printed. It is
    // the only way to learn the port, since 0 was passed.
    ASSERT_EQ(std::sscanf(text.c_str(), "pbxsim: media link on 127.0.0.1:%d", &port), 1) << text;
    MediaClient c;
    ASSERT_TRUE(c.connect_tcp(port));
    auto f = c.open_and_ask_version(kDateTime);
    ASSERT_TRUE(f);
    const std::string reply(f->data().begin(), f->data().end());
    // The 1234 comes from the -e command, so the match shows that it ran before the request was
    // answered.
    const std::string expect =
        defaults::model_code() + "\t21\t" + std::to_string(defaults::pool_version()) + "\t1234\t";
    EXPECT_NE(reply.find(expect), std::string::npos) << reply;
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // With WNOHANG waitpid() returns 0 while the child runs, which keeps the loop from blocking
    // past its deadline.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);  // polling the child's end, bounded by the deadline
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // The child has been killed and collected by now, so none is left behind when the test
        // fails.
        FAIL() << "pbxsim did not stop";
    }
    // SIGTERM must lead to a normal exit with code 0. A process killed by the signal itself would
    // fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(ctl));
    std::filesystem::remove_all(dir);
}

TEST(PbxsimProgram, RefusesBadArguments) {
    const std::string exe = std::string(NV_BINARY_DIR) + "/tools/pbxsim/pbxsim";
    // system() waits for the program to end, so each of these must be refused at startup; a
    // program that went on serving would block the test. Port 70000 is above 65535, the highest
    // there is.
    for (const char* args :
         {" --bogus", " --rate x", " --pool /nonexistent/file", " -e \"busy x\"", " --media-port 70000", " -p 65535"}) {
        const int rc = std::system((exe + args + " >/dev/null 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0) << args;
    }
}

}  // namespace
}  // namespace pbxsim
