/*
 * Checks the byte formats of the PBX link with fixed byte strings, without a simulator. On the way
 * out, frame_build() takes the checksum over the plain opcode, value and data, escapes the body
 * and puts block numbers and start and end bytes around it; media_msg_write() then wraps the frame
 * in a message with a length and a type. On the way in, media_msg_reader and frame_collector keep
 * partial input between calls, so callers append what has arrived and then call next() until it
 * has nothing more. The checksum and block number tests are separate steps on a collected frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/media_msg.h"
#include "server/pbxlink/pbx_frame.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes frame_of(uint8_t block, uint8_t op, uint8_t value, const bytes& data) {
  return frame_build(block, op, value, data.data(), data.size());
}

// Takes out every frame that is complete; the start of an unfinished one stays in the collector
// for the next append.
std::vector<frame_in> collect_all(frame_collector& c) {
  std::vector<frame_in> out;
  frame_in f;
  while (c.next(f)) out.push_back(f);
  return out;
}

TEST(PbxFrame, WorkedExampleWrite) {
  const bytes frame = frame_of(0x15, 0x45, 0x03, {0x0D, 0x02});
  // Byte by byte: F0, the start pair 03 02, block 15, checksum F1, opcode 45, then 03, 0D and 02
  // as the pairs 0C 06, 0C 08 and 0C 05, block 15 again and the end byte 0D. The message length 0F
  // counts the type byte 57 and the 14 frame bytes.
  const bytes want = {0xF0, 0x03, 0x02, 0x15, 0xF1, 0x45, 0x0C, 0x06, 0x0C, 0x08, 0x0C, 0x05, 0x15, 0x0D};
  EXPECT_EQ(frame, want);
  const bytes msg = media_msg_write(frame);
  bytes want_msg = {0x00, 0x0F, 0x57};
  want_msg.insert(want_msg.end(), want.begin(), want.end());
  EXPECT_EQ(msg, want_msg);
}

TEST(PbxFrame, WorkedExampleCtiKeepAlive) {
  const bytes data = {0x0D, 0x50, 0x30, 0x30, 0x44, 0x49, 0x41, 0x4C, 0x32, 0x30, 0x30, 0x31, 0x30, 0x00};
  const bytes frame = frame_of(0xDE, 'r', 0x01, data);
  const bytes want = {0xF0, 0x03, 0x02, 0xDE, 0xFD, 0x72, 0x01, 0x0C, 0x08, 0x50, 0x30, 0x30,
                      0x44, 0x49, 0x41, 0x4C, 0x32, 0x30, 0x30, 0x31, 0x30, 0x00, 0xDE, 0x0D};
  EXPECT_EQ(frame, want);
  EXPECT_EQ(frame.size(), 24u);
}

TEST(PbxFrame, ChecksumSteps) {
  const uint8_t b[] = {0x45, 0x03, 0x0D, 0x02};
  EXPECT_EQ(frame_checksum(b, 1), 0x45);
  EXPECT_EQ(frame_checksum(b, 2), 0xA5);
  EXPECT_EQ(frame_checksum(b, 3), 0xDF);
  EXPECT_EQ(frame_checksum(b, 4), 0xF1);
}

TEST(PbxFrame, ChecksumCountsModulo256) {
  bytes b(300);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  // The length is taken modulo 256, so 300 bytes count as 44 and 256 bytes as none at all. Bytes
  // beyond that do not affect the result.
  EXPECT_EQ(frame_checksum(b.data(), 300), frame_checksum(b.data(), 44));
  EXPECT_EQ(frame_checksum(b.data(), 256), 0);
  // Both ends apply the same rule: a long frame passes the receiver's test.
  frame_collector c;
  bytes data(b.begin(), b.begin() + 297);  // opcode + value + 297 = 299 bytes
  bytes f = frame_of(30, 0x10, 0x01, data);
  c.append(f.data(), f.size());
  frame_in in;
  ASSERT_TRUE(c.next(in));
  EXPECT_TRUE(frame_check_ok(in));
  EXPECT_EQ(in.data_length(), 297u);
}

TEST(PbxFrame, EveryEscapedByte) {
  struct Case {
    uint8_t plain, code;
  } cases[] = {{0x02, 0x05}, {0x03, 0x06}, {0x0C, 0x07}, {0x0D, 0x08}};
  // The code after 0C is itself none of the four special bytes, so an escaped body contains no 02,
  // 03 or 0D.
  for (const auto& c : cases) {
    uint8_t out[2];
    EXPECT_EQ(frame_escape(&c.plain, 1, out), 2u);
    EXPECT_EQ(out[0], 0x0C);
    EXPECT_EQ(out[1], c.code);
    EXPECT_EQ(frame_unescape(out, 2), 1u);
    EXPECT_EQ(out[0], c.plain);
    EXPECT_EQ(frame_escape_count(&c.plain, 1), 1u);
  }
  // All other byte values go unchanged and round-trip.
  bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(frame_escape_count(all.data(), all.size()), 4u);
  bytes esc(512);
  size_t k = frame_escape(all.data(), all.size(), esc.data());
  // 256 bytes and one more for each of the four escaped ones. The buffer of 512 would hold even
  // the worst case of two bytes for each one.
  EXPECT_EQ(k, 260u);
  for (size_t i = 0; i < k; ++i) {
    if (esc[i] == 0x0C) {
      ++i;
      continue;
    }
    EXPECT_TRUE(esc[i] != 0x02 && esc[i] != 0x03 && esc[i] != 0x0D);
  }
  EXPECT_EQ(frame_unescape(esc.data(), k), 256u);
  esc.resize(256);
  EXPECT_EQ(esc, all);
}

TEST(PbxFrame, UnescapeOddEscapeKeepsBytes) {
  // 41 is not an escape code, and the last 0C has nothing after it. Both are kept as they are
  // instead of being dropped or read past the end.
  bytes b = {0x0C, 0x41, 0x0C};
  EXPECT_EQ(frame_unescape(b.data(), b.size()), 3u);
  EXPECT_EQ(b, (bytes{0x0C, 0x41, 0x0C}));
}

TEST(FrameCollector, SplitAtEveryPosition) {
  const bytes f1 = frame_of(21, 0x45, 0x03, {0x0D, 0x02, 0x0C, 0x03});
  const bytes f2 = frame_of(22, 0x46, 0x00, {});
  bytes stream = f1;
  stream.insert(stream.end(), f2.begin(), f2.end());
  // Tries every cut, so one falls inside the start pair, one inside each escape pair and one
  // between the two frames. The result has to be the same two frames, and fill() of 0 shows that
  // no byte is left over.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    frame_collector c;
    c.append(stream.data(), cut);
    auto first = collect_all(c);
    c.append(stream.data() + cut, stream.size() - cut);
    auto rest = collect_all(c);
    first.insert(first.end(), rest.begin(), rest.end());
    ASSERT_EQ(first.size(), 2u) << "cut " << cut;
    EXPECT_EQ(first[0].body, (bytes{frame_checksum(bytes{0x45, 0x03, 0x0D, 0x02, 0x0C, 0x03}.data(), 6), 0x45, 0x03,
                                    0x0D, 0x02, 0x0C, 0x03}));
    EXPECT_EQ(first[0].lead, 21);
    EXPECT_EQ(first[0].trail, 21);
    EXPECT_TRUE(frame_check_ok(first[0]));
    EXPECT_EQ(first[1].opcode(), 0x46);
    EXPECT_EQ(first[1].lead, 22);
    EXPECT_EQ(c.fill(), 0u);
  }
}

TEST(FrameCollector, ByteByByte) {
  const bytes f = frame_of(23, 0x33, 0x02, {1, 2, 3, 0x0D});
  frame_collector c;
  std::vector<frame_in> got;
  for (uint8_t b : f) {
    c.append(&b, 1);
    auto some = collect_all(c);
    got.insert(got.end(), some.begin(), some.end());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data_length(), 4u);
  EXPECT_EQ(got[0].data()[3], 0x0D);
}

TEST(FrameCollector, GarbageBeforeAndBetween) {
  const bytes f1 = frame_of(21, 0x45, 0x01, {0x10});
  const bytes f2 = frame_of(22, 0x47, 0x02, {0x20});
  bytes stream = {0x00, 0x0D, 0xF0, 0x41, 0x03, 0x41, 0x03, 0x0D};  // 03 not followed by 02
  // A stray 03 followed by other bytes keeps the parser looking for 02;
  // the next 02 then starts a frame, so noise must not contain 02 here.
  stream.insert(stream.end(), f1.begin() + 2, f1.end());  // from the 02 of f1
  bytes noise = {0x99, 0x0D, 0x0D, 0xF0};
  stream.insert(stream.end(), noise.begin(), noise.end());
  stream.insert(stream.end(), f2.begin(), f2.end());
  frame_collector c;
  c.append(stream.data(), stream.size());
  auto got = collect_all(c);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].opcode(), 0x45);
  EXPECT_TRUE(frame_check_ok(got[0]));
  EXPECT_EQ(got[1].opcode(), 0x47);
  EXPECT_TRUE(frame_check_ok(got[1]));
}

TEST(FrameCollector, CorruptCheckValueDetected) {
  bytes f = frame_of(21, 0x45, 0x01, {0x10, 0x11});
  // Turns 10 into 11. Neither is a special byte, so the frame is still cut out whole and just the
  // checksum can reveal the damage.
  f[7] ^= 0x01;  // first data byte
  frame_collector c;
  c.append(f.data(), f.size());
  frame_in in;
  ASSERT_TRUE(c.next(in));
  EXPECT_FALSE(frame_check_ok(in));
}

TEST(FrameCollector, EndlessFrameIsDroppedAndParserRecovers) {
  bytes stream = {0x03, 0x02, 0x15};
  // A start pair followed by more than FRAME_MAX_RAW bytes without an end. The collector has to
  // throw them away, or its buffer would keep growing and the next frame would be lost.
  stream.insert(stream.end(), FRAME_MAX_RAW + 10, 0x41);
  frame_collector c;
  c.append(stream.data(), stream.size());
  frame_in in;
  EXPECT_FALSE(c.next(in));
  EXPECT_LT(c.fill(), 3u);
  const bytes f = frame_of(21, 0x45, 0x01, {});
  c.append(f.data(), f.size());
  ASSERT_TRUE(c.next(in));
  EXPECT_EQ(in.opcode(), 0x45);
}

// A start pair whose frame never ends, then a whole frame: the frame is cut
// at once (03 02 cannot occur inside an escaped body), not swallowed into
// the broken one.
TEST(FrameCollector, AStartPairInsideABodyBeginsANewFrame) {
  const bytes good = frame_of(21, 0x42, 1, {0x02, 0x0D});
  // The broken frame stops after some body bytes, after the block number, or right after the start
  // pair. The data length of 2 shows that none of its bytes ended up in the good frame.
  for (const bytes& junk : {bytes{0x03, 0x02, 0x15, 0x11, 0x22}, bytes{0x03, 0x02, 0x15}, bytes{0x03, 0x02}}) {
    frame_collector c;
    c.append(junk.data(), junk.size());
    c.append(good.data(), good.size());
    frame_in in;
    ASSERT_TRUE(c.next(in));
    EXPECT_TRUE(frame_check_ok(in));
    EXPECT_EQ(in.lead, 21);
    EXPECT_EQ(in.data_length(), 2u);
    EXPECT_EQ(c.fill(), 0u);
  }
}

TEST(FrameBlocks, Acceptance) {
  using R = frame_block_result;
  // 0xFF as the last block means that none has been received yet; then 20, 22 and 23 may start.
  // After that the next number is due, but 22 is also accepted after 23 and after 200. A repeated
  // number, a skipped one or a trail unlike the lead is invalid. The opcodes r, w, x and 0x55 are
  // exempt, and while probing the numbers are not judged.
  struct Case {
    uint8_t last, lead, trail, op;
    bool probing;
    R want;
  } cases[] = {
      {0xFF, 20, 20, 0x45, false, R::accepted}, {0xFF, 22, 22, 0x45, false, R::accepted},
      {0xFF, 23, 23, 0x45, false, R::accepted}, {0xFF, 21, 21, 0x45, false, R::invalid},
      {0xFF, 24, 24, 0x45, false, R::invalid},  {30, 31, 31, 0x45, false, R::accepted},
      {30, 32, 32, 0x45, false, R::invalid},    {30, 30, 30, 0x45, false, R::invalid},
      {200, 22, 22, 0x45, false, R::accepted},  {200, 201, 201, 0x45, false, R::invalid},
      {200, 20, 20, 0x45, false, R::invalid},   {23, 22, 22, 0x45, false, R::accepted},
      {23, 24, 24, 0x45, false, R::accepted},   {30, 31, 32, 0x45, false, R::invalid},
      {30, 99, 98, 'r', false, R::exempt},      {30, 99, 98, 'w', false, R::exempt},
      {30, 99, 98, 'x', false, R::exempt},      {30, 99, 98, 0x55, false, R::exempt},
      {30, 99, 98, 0x45, true, R::probing},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame_check_block(c.last, c.lead, c.trail, c.op, c.probing), c.want)
        << int(c.last) << " " << int(c.lead) << " " << int(c.trail) << " " << int(c.op);
}

TEST(FrameBlocks, SendBlockNumbers) {
  EXPECT_EQ(frame_next_block(20), 21);
  EXPECT_EQ(frame_next_block(199), 200);
  EXPECT_EQ(frame_next_block(200), 20);
  int seen = 0;
  uint8_t b = 20;
  do {
    ++seen;
    b = frame_next_block(b);
  } while (b != 20);
  // The numbers 20 to 200, each used once before the count wraps.
  EXPECT_EQ(seen, 181);

  cfg_pool* local = cfgp_new("local", "admin");
  // The opcodes r and w do not use the running number 33: they get 0x20 with a loaded pool of
  // version 44, and 0xDE with version 45, an unloaded pool or none. Opcode 0x45 keeps 33.
  EXPECT_EQ(frame_send_block('r', 33, local), 0xDE);  // not loaded
  local->loaded = 1;
  local->version = 44;
  EXPECT_EQ(frame_send_block('r', 33, local), 0x20);
  EXPECT_EQ(frame_send_block('w', 33, local), 0x20);
  EXPECT_EQ(frame_send_block(0x45, 33, local), 33);
  local->version = 45;
  EXPECT_EQ(frame_send_block('w', 33, local), 0xDE);
  EXPECT_EQ(frame_send_block('r', 33, nullptr), 0xDE);
  cfgp_free(local);
}

// ---------------------------------------------------------------- media link

TEST(MediaMsg, EncodeAndOpenText) {
  // The two length bytes, high byte first, count the type byte as well, so a message without
  // payload has length 1.
  EXPECT_EQ(media_msg_release(), (bytes{0x00, 0x01, 'U'}));
  EXPECT_EQ(media_msg_disconnect(), (bytes{0x00, 0x01, 'D'}));
  EXPECT_EQ(media_msg_command("P115200"), (bytes{0x00, 0x07, 'P', '1', '1', '5', '2', '0', '0'}));
  // The suffix fc needs a serial or xport device and a flow text that begins with 1, so "1x"
  // counts as on. The colon is there in each case.
  struct Case {
    const char* device;
    const char* flow;
    const char* text;
  } cases[] = {
      {"serial,p,COM1", "1", "serial,p,COM1:fc"},        {"serial,p,COM1", "0", "serial,p,COM1:"},
      {"xport,a,10.0.0.2", "1x", "xport,a,10.0.0.2:fc"}, {"capi_b,p,1", "1", "capi_b,p,1:"},
      {"serial,p,COM1", "", "serial,p,COM1:"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_open_text(c.device, c.flow), c.text) << c.device;
  std::string longdev = "serial,p," + std::string(80, 'x');
  EXPECT_EQ(media_open_text(longdev, "1").size(), 62u);
  const bytes open = media_msg_open("usb_b,p,0", "0");
  EXPECT_EQ(open[0], 0);
  // Nine characters of the device, the colon and the type byte make 11.
  EXPECT_EQ(open[1], 11);
  EXPECT_EQ(open[2], 'I');
  const bytes dial = media_msg_connect(std::string(70, '5'));
  EXPECT_EQ(dial.size(), 3u + 60u);
  EXPECT_EQ(dial[2], 'C');
}

TEST(MediaMsg, ReaderSplitsStream) {
  bytes stream;
  auto add = [&](const bytes& m) { stream.insert(stream.end(), m.begin(), m.end()); };
  add(media_msg_encode('C', nullptr, 0));
  add(media_msg_encode('E', bytes{7, 9}));
  // 600 bytes give a length of 601, which needs the high length byte too.
  bytes big(600, 0x42);
  add(media_msg_encode('R', big));
  for (size_t cut = 0; cut <= stream.size(); cut += 7) {
    media_msg_reader r;
    std::vector<media_link_message> got;
    media_link_message m;
    r.append(stream.data(), cut);
    while (r.next(m) == media_msg_reader::result::message) got.push_back(m);
    r.append(stream.data() + cut, stream.size() - cut);
    while (r.next(m) == media_msg_reader::result::message) got.push_back(m);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, 'C');
    EXPECT_TRUE(got[0].payload.empty());
    uint8_t c1 = 0, c2 = 0;
    EXPECT_TRUE(media_msg_error_causes(got[1], c1, c2));
    EXPECT_EQ(c1, 7);
    EXPECT_EQ(c2, 9);
    EXPECT_EQ(got[2].payload, big);
    EXPECT_EQ(r.pending(), 0u);
  }
}

TEST(MediaMsg, ZeroLengthAndShortErrorAreRefused) {
  media_msg_reader r;
  // A message of length 0 has no type byte and is refused, but the reader steps over it and goes
  // on. The E message after it is well formed, yet its single payload byte cannot hold the two
  // causes.
  const bytes s = {0x00, 0x00, 0x00, 0x02, 'E', 0x01};
  r.append(s.data(), s.size());
  media_link_message m;
  EXPECT_EQ(r.next(m), media_msg_reader::result::malformed);
  ASSERT_EQ(r.next(m), media_msg_reader::result::message);
  uint8_t c1, c2;
  EXPECT_FALSE(media_msg_error_causes(m, c1, c2));
  // A payload over the limit gives an empty result instead of a shortened message.
  EXPECT_TRUE(media_msg_encode('W', bytes(MEDIA_MSG_MAX_PAYLOAD + 1)).empty());
}

}  // namespace
