// The simulated PBX against the server's own frame code: both codecs build
// the same bytes, each cuts the other's frames, and the PBX's block numbers
// pass the server's acceptance rules through resets, keep-alives, requests
// without answer and the wrap of both counts.
#include <gtest/gtest.h>

#include <random>

#include "server/pbxlink/pbx_frame.h"
#include "tools/pbxsim/model.h"

namespace pbxsim {
namespace {

TEST(PbxsimCrossCheck, CodecsAgree) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 300);
    for (int i = 0; i < 500; ++i) {
        Bytes data(static_cast<std::size_t>(len(rng)));
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
        const std::uint8_t block = static_cast<std::uint8_t>(20 + i % 181);
        const std::uint8_t opcode = static_cast<std::uint8_t>(byte(rng)), value = static_cast<std::uint8_t>(byte(rng));
        const Bytes mine = build_frame(block, opcode, value, data);
        const std::vector<std::uint8_t> theirs = frame_build(block, opcode, value, data.data(), data.size());
        ASSERT_EQ(mine, Bytes(theirs.begin(), theirs.end())) << i;
        // Theirs cuts mine.
        frame_collector col;
        col.append(mine.data(), mine.size());
        frame_in in;
        ASSERT_TRUE(col.next(in));
        EXPECT_TRUE(frame_check_ok(in));
        EXPECT_EQ(in.lead, block);
        EXPECT_EQ(Bytes(in.body.begin() + 3, in.body.end()), data);
    }
}

// Plays the server's numbering rules against the model for a long, random
// run of requests and checks every answer with the server's acceptance test.
class PbxsimCrossCheckRun : public ::testing::TestWithParam<unsigned> {};

TEST_P(PbxsimCrossCheckRun, PbxBlockNumbersPassTheServersAcceptance) {
    FrameLog log;
    PbxModel model(log);
    model.load_demo();
    model.line_opened();
    std::mt19937 rng(GetParam());
    std::uniform_int_distribution<int> pick(0, 99);
    std::uint8_t send = FRAME_FIRST_BLOCK, last = FRAME_NO_BLOCK;
    int answered = 0, repeats = 0;
    std::uint8_t seconds = 0;
    for (int step = 0; step < 5000; ++step) {
        const int p = pick(rng);
        if (p < 3) {  // RESET_BLOCKNUM
            send = FRAME_FIRST_BLOCK;
            last = FRAME_NO_BLOCK;
            continue;
        }
        std::uint8_t opcode = 0x40;
        Bytes data{0x00};
        bool answer_wanted = true, advance = true;
        if (p < 8) {  // keep-alive
            opcode = FRAME_OP_W;
            data = {0x00, 0x00};
            answer_wanted = false;
        } else if (p < 11) {  // speed request, no answer
            opcode = 0x45;
            data = {0x01, 0x05, 0x00};
            answer_wanted = false;
        } else if (p < 14) {  // CTI command
            opcode = FRAME_OP_CTI;
            data = {0x03, 'a', 'b', 'c'};
            answer_wanted = false;
            advance = false;
        } else if (p < 20) {
            opcode = 0x20;
            data = {0x0B, 0x10, 0xCA, 0, 0, 26, 12, 16, 10, 11, ++seconds, 0};
        }
        const std::uint8_t block = frame_send_block(opcode, send, nullptr);
        const std::vector<std::uint8_t> frame = frame_build(block, opcode, 1, data.data(), data.size());
        if (advance) send = frame_next_block(send);
        if (!answer_wanted) {
            // Only the keep-alive gets an answer: a 'w' frame, exempt from the check.
            for (const Action& a : model.receive(Bytes(frame.begin(), frame.end()))) {
                FrameCutter cut;
                cut.feed(a.bytes);
                while (auto f = cut.next()) {
                    EXPECT_EQ(f->opcode(), FRAME_OP_W) << "step " << step;
                    EXPECT_EQ(frame_check_block(last, f->lead_block, f->trail_block, f->opcode(), false),
                              frame_block_result::exempt);
                }
            }
            continue;
        }
        // A WRITE: repeated while the answer is refused, as the framer does.
        bool done = false;
        for (int tries = 0; tries < 50 && !done; ++tries) {
            if (tries > 0) ++repeats;
            for (const Action& a : model.receive(Bytes(frame.begin(), frame.end()))) {
                frame_collector col;
                col.append(a.bytes.data(), a.bytes.size());
                frame_in in;
                while (col.next(in)) {
                    ASSERT_TRUE(frame_check_ok(in));
                    if (frame_check_block(last, in.lead, in.trail, in.opcode(), false) ==
                        frame_block_result::accepted) {
                        last = in.lead;
                        done = true;
                    }
                }
            }
        }
        ASSERT_TRUE(done) << "step " << step << ": no acceptable answer";
        ++answered;
    }
    EXPECT_GT(answered, 3000);
    // Refused answers come only from restarts the PBX could not see.
    EXPECT_LT(repeats, answered / 20) << repeats;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PbxsimCrossCheckRun, ::testing::Values(11u, 12u, 13u, 14u, 15u));

}  // namespace
}  // namespace pbxsim
