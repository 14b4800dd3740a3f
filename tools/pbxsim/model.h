// The PBX model: answers every request the server sends, numbers its frames,
// handles repeats and keeps the element table, call-charge records and caller
// list. It works on bytes only; the front ends carry them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/pbxsim/codec.h"
#include "tools/pbxsim/pool.h"

namespace pbxsim {

// Opcodes the model knows.
namespace op {
inline constexpr std::uint8_t kNext = 0x01;
inline constexpr std::uint8_t kRepeat = 0x02;
inline constexpr std::uint8_t kBreak = 0x03;
inline constexpr std::uint8_t kAckEnd = 0x04;
inline constexpr std::uint8_t kReadAll = 0x10;
inline constexpr std::uint8_t kWriteRecords = 0x11;
inline constexpr std::uint8_t kEnd = 0x12;
inline constexpr std::uint8_t kBusy = 0x16;
inline constexpr std::uint8_t kRefused = 0x17;
inline constexpr std::uint8_t kDenied = 0x18;
inline constexpr std::uint8_t kWriteDirect = 0x1A;
inline constexpr std::uint8_t kReadModule = 0x1E;
inline constexpr std::uint8_t kEndDirect = 0x1F;
inline constexpr std::uint8_t kVersion = 0x20;
inline constexpr std::uint8_t kConfirm = 0x23;
inline constexpr std::uint8_t kEndTransfer = 0x24;
inline constexpr std::uint8_t kFinish = 0x28;
inline constexpr std::uint8_t kTraces = 0x30;
inline constexpr std::uint8_t kBill = 0x32;
inline constexpr std::uint8_t kCallers = 0x34;
inline constexpr std::uint8_t kLog = 0x37;
inline constexpr std::uint8_t kModules = 0x42;
inline constexpr std::uint8_t kSpeed = 0x45;
inline constexpr std::uint8_t kConfigChange = 0x55;
inline constexpr std::uint8_t kCti = 0x72;
inline constexpr std::uint8_t kSwitch = 0x76;
inline constexpr std::uint8_t kKeepAlive = 0x77;
inline constexpr std::uint8_t kX = 0x78;
}  // namespace op

// One entry of the log of everything the PBX side received.
struct LogEntry {
    std::uint64_t seq = 0;
    std::chrono::steady_clock::time_point at;
    // 'F' a PBX frame, 'M' a media link message other than 'W'.
    char kind = 'F';
    // Frames:
    std::uint8_t lead_block = 0, trail_block = 0, opcode = 0, value = 0;
    bool check_ok = false;
    bool repeat = false;  // recognised as a repeat of the previous frame
    Bytes data;
    // Link messages: type letter and payload.
    char msg_type = 0;
    Bytes payload;

    std::string to_string() const;
};

// Thread-safe log with waiting.
class FrameLog {
public:
    void add(LogEntry e);
    std::vector<LogEntry> snapshot() const;
    void clear();
    // Waits until a logged entry satisfies pred (entries already there count).
    bool wait_for(const std::function<bool(const LogEntry&)>& pred, std::chrono::milliseconds timeout) const;
    // Lines of the log are also written here when set (a file or stderr).
    void set_echo(std::function<void(const std::string&)> echo);
    void note(const std::string& line);  // a line for the echo only
    bool echoing() const;

    // The log keeps this many entries, dropping the oldest, so that a long
    // run does not grow without end.
    static constexpr std::size_t kKeep = 20000;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::deque<LogEntry> entries_;
    std::uint64_t seq_ = 0;
    std::function<void(const std::string&)> echo_;
};

struct CallRecord {
    std::uint32_t time = 0;  // seconds since 1996-01-01
    std::uint16_t id = 0;    // 13 bits
    bool incoming = false;
    std::uint8_t user = 0, line = 0, s0 = 0;
    std::uint16_t extra = 0;
    std::uint32_t duration = 0;
    std::uint32_t units = 0;
    std::string number;
    std::string project;
};

struct CallerEntry {
    std::string number;
    std::string line;
    std::uint32_t time = 0;  // seconds since 1996-01-01
    std::vector<int> ports;  // 0..111
};

// What the model asks its front end to do.
struct Action {
    enum Type { Send, Command } type = Send;
    Bytes bytes;
    int delay_ms = 0;
    std::string command;  // for Command: a script line to run now
};

// A scripted reaction to received frames.
struct Rule {
    enum What {
        Busy,     // answer a version request with busy
        Refuse,   // answer a version request with "refused"
        Deny,     // answer a version request with "access refused" (reason in value)
        Drop,     // send no answer
        Delay,    // answer after delay_ms
        Answer,   // canned answer (answer_opcode, answer_value, data)
        Corrupt,  // answer with a wrong check value
        On,       // run command when the frame arrives (before answering)
    } what = Drop;
    int opcode = -1;    // frames it applies to; -1 = any request
    int remaining = 1;  // times left; -1 = without end
    int delay_ms = 0;
    int answer_opcode = 0, answer_value = 1, reason = 0;
    Bytes data;
    std::string command;
};

struct ModelConfig {
    std::string model_code;
    int pool_version = 0;
    int sub_revision = 0;
    int protocol_version = 21;
    bool offer_protocol2 = true;
    bool speed_switch = true;  // "S=1"
    bool always_on = false;    // "A=1"
    bool changed = false;      // "C=1": configuration changed at the PBX
    bool log_query = true;     // "G=1,<level>,<max>"
    int ring_fill_level = 0, ring_fill_max = 500;
    std::string access_code;  // empty: none
    std::string code2 = "0000";
    std::string extra_keywords;  // appended as a further keyword field
    std::vector<std::uint16_t> module_codes;
    std::size_t max_answer_bytes = 200;  // data bytes per record answer
};

class PbxModel {
public:
    explicit PbxModel(FrameLog& log);

    ModelConfig& config() { return cfg_; }
    ElementTable& table() { return table_; }
    std::vector<CallRecord>& call_records() { return bills_; }
    std::vector<CallerEntry>& callers() { return callers_; }
    std::vector<std::string>& trace_blocks() { return traces_; }
    std::vector<std::string>& log_blocks() { return logs_; }

    // Takes the element table (and the identity in its header).
    void load(ElementTable table);
    // The demo content: demo element table, call records, caller list.
    void load_demo();

    // The line was (re)opened: block numbers and transfers start afresh.
    void line_opened();

    // Bytes from the server; returns what to send back.
    std::vector<Action> receive(std::span<const std::uint8_t> bytes);

    // Unsolicited frames.
    Bytes cti_frame(std::uint8_t value, std::span<const std::uint8_t> data);
    Bytes unnumbered_frame(std::uint8_t opcode, std::uint8_t value, std::span<const std::uint8_t> data);
    // A CTI signal holding one record of the given kind and fields.
    static Bytes cti_record(char kind, const std::string& i1, const std::string& i2, const std::string& i3);

    void add_rule(Rule r) { rules_.push_back(std::move(r)); }
    void clear_rules() { rules_.clear(); }
    bool muted() const { return muted_; }
    void set_muted(bool m) { muted_ = m; }

    // The speed the server asked for with its speed request (bits/s; 0 = none).
    int requested_speed() const { return requested_speed_; }
    // The requested speed once: 0 when none came since the last call.
    int take_speed_request() { return std::exchange(speed_pending_, 0); }
    bool protocol2() const { return protocol2_; }
    std::uint8_t next_block() const { return tx_next_; }
    // The block number the PBX expects on the server's next numbered frame
    // (-1 before the first one).
    int expected_server_block() const { return expected_rx_; }

private:
    struct Answer {
        std::uint8_t opcode = 0, value = 1;
        Bytes data;
    };
    void on_frame(const Frame& f, std::vector<Action>& out);
    std::optional<Answer> answer(const Frame& f, std::vector<Action>& out);
    std::optional<Answer> version_answer(const Frame& f);
    Answer count_answer_config(const Frame& f);
    Answer count_answer_bill(const Frame& f);
    Answer count_answer_callers();
    Answer next_answer();
    Answer write_records(const Frame& f);
    Rule* take_rule(Rule::What what, std::uint8_t opcode);
    std::uint8_t take_block();
    std::uint8_t fixed_block() const;

    FrameLog& log_;
    ModelConfig cfg_;
    ElementTable table_;
    std::vector<CallRecord> bills_;
    std::vector<CallerEntry> callers_;
    std::vector<std::string> traces_, logs_;
    std::vector<Rule> rules_;
    FrameCutter cutter_;

    std::uint8_t tx_next_ = 20;
    int expected_rx_ = -1;  // the server's next block number; -1 unknown
    int last_rx_block_ = -1;
    Bytes last_rx_body_;
    Bytes last_answer_;  // bytes of the last numbered answer, for repeats
    Answer last_answer_msg_;
    std::uint8_t last_answer_first_block_ = 0;
    int repeats_ = 0;  // repeats of the last frame so far
    bool answered_last_ = false;
    bool muted_ = false;
    bool denied_ = false;  // the last version request was answered "access refused"
    bool protocol2_ = false;
    int requested_speed_ = 0;
    int speed_pending_ = 0;
    std::deque<Answer> transfer_;  // prepared record answers of a read
    bool numbered_now_ = true;
};

}  // namespace pbxsim
