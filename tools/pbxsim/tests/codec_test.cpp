/*
 * Checks the byte layer of the simulated PBX in both directions. On the way out, build_frame adds
 * the check value and escapes the body, and encode_message wraps the result in a typed message
 * with a length. On the way in, the two cutters collect bytes through feed and hand out whole
 * units through next, which comes back empty when nothing complete is waiting. One feed can
 * complete several units, so callers repeat next until it is empty. The tests share no state; each
 * builds its own cutter.
 */
#include "tools/pbxsim/codec.h"

#include <gtest/gtest.h>

namespace pbxsim {
namespace {

// s must be well-formed hex, because the parse result is dereferenced unchecked.
Bytes hex(const char* s) { return *from_hex(s); }

TEST(PbxsimCodec, WorkedExampleWrite) {
    const Bytes data = hex("0D02");
    EXPECT_EQ(check_value(hex("45030D02")), 0xF1);
    const Bytes frame = build_frame(0x15, 0x45, 0x03, data);
    // After F0 03 02 come the block 15, the check value F1 and the opcode 45; then 03, 0D and 02
    // travel as 0C 06, 0C 08 and 0C 05, before the block again and the end byte 0D.
    EXPECT_EQ(to_hex(frame), "f0030215f1450c060c080c05150d");
    const Bytes msg = encode_message('W', frame);
    // The two length bytes count the type byte too: 1 + 14 frame bytes = 15 = 000f.
    EXPECT_EQ(to_hex(msg), "000f57f0030215f1450c060c080c05150d");
}

TEST(PbxsimCodec, WorkedExampleCtiCommand) {
    const Bytes data = hex("0D503030444941 4C3230303130 00");
    const Bytes frame = build_frame(0xDE, 0x72, 0x01, data);
    EXPECT_EQ(to_hex(frame), "f00302defd72010c085030304449414c323030313000de0d");
    // 7 bytes up to the 01, 14 of data, 1 more for the escaped 0D, then block and end byte: 24.
    EXPECT_EQ(frame.size(), 24u);
}

TEST(PbxsimCodec, EverySpecialByteTravelsEscapedAndArrivesUnchanged) {
    struct Case {
        std::uint8_t plain, second;
    } cases[] = {{0x02, 0x05}, {0x03, 0x06}, {0x0C, 0x07}, {0x0D, 0x08}};
    for (const auto& c : cases) {
        Bytes out;
        escape_into(Bytes{0x41, c.plain, 0x42}, out);
        EXPECT_EQ(out, (Bytes{0x41, 0x0C, c.second, 0x42})) << int(c.plain);
        EXPECT_EQ(unescape(out), (Bytes{0x41, c.plain, 0x42}));
    }
    // Every byte value through a whole frame and the cutter.
    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    const Bytes frame = build_frame(0x30, 0x11, 0x02, all);
    // Skips the four opening bytes and the closing block and 0D, which are sent raw. 0C is not
    // tested since it introduces each escape.
    for (std::size_t i = 4; i + 2 < frame.size(); ++i) {
        EXPECT_NE(frame[i], 0x02) << i;
        EXPECT_NE(frame[i], 0x03) << i;
        EXPECT_NE(frame[i], 0x0D) << i;
    }
    FrameCutter cut;
    cut.feed(frame);
    auto f = cut.next();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->check_ok());
    EXPECT_EQ(f->lead_block, 0x30);
    EXPECT_EQ(f->trail_block, 0x30);
    EXPECT_EQ(f->opcode(), 0x11);
    EXPECT_EQ(Bytes(f->data().begin(), f->data().end()), all);
}

// An 0C followed by an unassigned code, or by nothing, passes through unchanged.
TEST(PbxsimCodec, UnknownEscapeIsKept) {
    EXPECT_EQ(unescape(hex("410C0942")), hex("410C0942"));
    EXPECT_EQ(unescape(hex("410C")), hex("410C"));
}

// The length wraps at 256: 300 bytes count as 44, and 256 count as 0, giving the value 0.
TEST(PbxsimCodec, CheckValueCountsModulo256) {
    Bytes long_body(300);
    for (std::size_t i = 0; i < long_body.size(); ++i) long_body[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes first44(long_body.begin(), long_body.begin() + 44);
    EXPECT_EQ(check_value(long_body), check_value(first44));
    Bytes exactly256(256, 0x11);
    EXPECT_EQ(check_value(exactly256), 0);
}

TEST(PbxsimCodec, CutterHandlesSplitsJunkAndSeveralFrames) {
    const Bytes a = build_frame(20, 0x20, 1, hex("0B10CA"));
    const Bytes b = build_frame(21, 0x01, 1, hex("00"));
    Bytes stream = hex("F0 03 55 AA");  // junk, a 03 not followed by 02 at once
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
    FrameCutter cut;
    std::vector<Frame> got;
    // Single-byte feeds put a read boundary inside every start sequence and escape pair.
    for (std::uint8_t byte : stream) {
        cut.feed(Bytes{byte});
        while (auto f = cut.next()) got.push_back(*f);
    }
    // The junk 03 keeps the cutter looking for 02, which the first frame brings.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].lead_block, 20);
    EXPECT_TRUE(got[0].check_ok());
    EXPECT_EQ(got[0].opcode(), 0x20);
    EXPECT_EQ(got[1].lead_block, 21);
    EXPECT_TRUE(got[1].check_ok());
}

TEST(PbxsimCodec, CutterResynchronisesOnTruncatedFrame) {
    const Bytes whole = build_frame(22, 0x10, 1, hex("0400FF"));
    // Six bytes hold the start and block but no 0D, so the next frame's start arrives while this
    // one is still open.
    Bytes stream(whole.begin(), whole.begin() + 6);  // cut short, no end byte
    stream.insert(stream.end(), whole.begin(), whole.end());
    FrameCutter cut;
    cut.feed(stream);
    auto f = cut.next();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->check_ok());
    EXPECT_EQ(f->opcode(), 0x10);
    // The cut-off piece must not come out as a frame of its own.
    EXPECT_FALSE(cut.next());
}

TEST(PbxsimCodec, CutterDropsEndlessJunk) {
    FrameCutter cut;
    Bytes junk(4096, 0x55);
    junk[0] = 0x03;  // a start byte that never gets its second one
    for (int i = 0; i < 8; ++i) {
        cut.feed(junk);
        EXPECT_FALSE(cut.next());
    }
    // 32768 bytes went in, so staying below 12288 shows that old junk is discarded.
    EXPECT_LT(cut.pending(), 3u * 4096);
    const Bytes f = build_frame(20, 0x01, 1, hex("00"));
    cut.feed(f);
    auto got = cut.next();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->check_ok());
}

TEST(PbxsimCodec, MessageCutterAcrossReads) {
    Bytes stream = encode_message('I', std::string("serial,a,COM1:"));
    const Bytes w = encode_message('W', build_frame(20, 0x20, 1, hex("00")));
    stream.insert(stream.end(), w.begin(), w.end());
    MessageCutter cut;
    std::vector<LinkMessage> got;
    // The first message takes 2 + 1 + 14 = 17 bytes, so the sixth read of three carries its end
    // and the start of the second.
    for (std::size_t i = 0; i < stream.size(); i += 3) {
        cut.feed(std::span<const std::uint8_t>(stream).subspan(i, std::min<std::size_t>(3, stream.size() - i)));
        while (auto m = cut.next()) got.push_back(*m);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 'I');
    EXPECT_EQ(got[0].text(), "serial,a,COM1:");
    EXPECT_EQ(got[1].type, 'W');
    EXPECT_EQ(cut.pending(), 0u);
}

TEST(PbxsimCodec, HexParsing) {
    EXPECT_EQ(from_hex("0a 0B:ff"), (Bytes{0x0A, 0x0B, 0xFF}));
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
    // Separators may stand between bytes, not between the two digits of one.
    EXPECT_FALSE(from_hex("a b"));
}

}  // namespace
}  // namespace pbxsim
