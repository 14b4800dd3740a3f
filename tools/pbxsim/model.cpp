/*
 * Plays the PBX end of the link: bytes from the server are cut into frames, and each frame is
 * logged, checked and turned into actions for the caller to carry out. A read request fills a
 * queue with record answers and returns a count; next requests then empty the queue until an end
 * answer follows. Block numbers and the stored last answer let an answered request that comes
 * again be replayed instead of carried out twice. The log locks itself, but the model has no lock,
 * so its calls must not overlap.
 */
#include "tools/pbxsim/model.h"

#include <algorithm>
#include <cstdio>

#include "tools/pbxsim/defaults.h"

namespace pbxsim {

// ---------------------------------------------------------------------------
// Log

std::string LogEntry::to_string() const {
    char head[96];
    if (kind == 'F') {
        std::snprintf(head, sizeof head, "#%llu rx frame blk=%02x/%02x op=%02x val=%02x len=%zu fcs=%s%s data=",
                      static_cast<unsigned long long>(seq), lead_block, trail_block, opcode, value, data.size(),
                      check_ok ? "ok" : "bad", repeat ? " repeat" : "");
        return head + to_hex(data);
    }
    std::snprintf(head, sizeof head, "#%llu rx msg '%c' ", static_cast<unsigned long long>(seq),
                  msg_type >= 0x20 && msg_type < 0x7F ? msg_type : '?');
    std::string text;
    for (std::uint8_t b : payload) text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    return head + text;
}

// Calls the echo only after releasing the lock, since an echo that itself uses the log would
// deadlock on the non-recursive mutex. The line is formatted before e is moved into the deque.
void FrameLog::add(LogEntry e) {
    std::function<void(const std::string&)> echo;
    std::string line;
    {
        std::lock_guard lock(mu_);
        e.seq = ++seq_;
        e.at = std::chrono::steady_clock::now();
        echo = echo_;
        if (echo) line = e.to_string();
        entries_.push_back(std::move(e));
        if (entries_.size() > kKeep) entries_.pop_front();
    }
    cv_.notify_all();
    if (echo) echo(line);
}

std::vector<LogEntry> FrameLog::snapshot() const {
    std::lock_guard lock(mu_);
    return std::vector<LogEntry>(entries_.begin(), entries_.end());
}

bool FrameLog::echoing() const {
    std::lock_guard lock(mu_);
    return static_cast<bool>(echo_);
}

void FrameLog::clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
}

// Looks at the stored entries first, then again whenever add() wakes it; a timeout gives false.
// pred runs with the log locked, so it must not call back into the log.
bool FrameLog::wait_for(const std::function<bool(const LogEntry&)>& pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return std::any_of(entries_.begin(), entries_.end(), pred); });
}

void FrameLog::set_echo(std::function<void(const std::string&)> echo) {
    std::lock_guard lock(mu_);
    echo_ = std::move(echo);
}

void FrameLog::note(const std::string& line) {
    std::function<void(const std::string&)> echo;
    {
        std::lock_guard lock(mu_);
        echo = echo_;
    }
    if (echo) echo(line);
}

// ---------------------------------------------------------------------------
// Model

namespace {

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Follows the server's count, which goes from 200 to 20. The PBX's own count in take_block() goes
// from 200 to 22.
std::uint8_t advance(std::uint8_t block) { return block >= 200 ? 20 : static_cast<std::uint8_t>(block + 1); }

// The first byte counts all that follows it: number 0401112233 with project demo gives 10 + 22 + 4
// = 36. The cuts to 200 and 15 characters hold it to 237, so it fits one byte.
Bytes bill_record_bytes(const CallRecord& r) {
    const std::string number = r.number.substr(0, 200);
    const std::string project = r.project.substr(0, 15);
    const std::size_t n = number.size();
    const std::size_t length = project.empty() ? n + 21 : n + 22 + project.size();
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(length));
    put32(b, r.time);
    put16(b, (r.id & 0x1FFF) | (r.incoming ? 0x2000 : 0));
    b.push_back(r.user);
    b.push_back(r.line);
    b.push_back(r.s0);
    put16(b, r.extra);
    put32(b, r.duration);
    // Units go high word first, each word low byte first, unlike put32(): 0x00010002 becomes 01 00
    // 02 00.
    put16(b, r.units >> 16);
    put16(b, r.units & 0xFFFF);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), number.begin(), number.end());
    b.push_back(0);
    if (!project.empty()) {
        b.insert(b.end(), project.begin(), project.end());
        b.push_back(0);
    }
    return b;
}

// The first byte counts the other 70. Number and line are cut to 24 and 26 characters so that a
// zero from the initial fill still ends each.
Bytes caller_entry_bytes(const CallerEntry& e) {
    Bytes b(71, 0);
    b[0] = 70;
    for (std::size_t i = 0; i < e.number.size() && i < 24; ++i) b[1 + i] = static_cast<std::uint8_t>(e.number[i]);
    for (std::size_t i = 0; i < e.line.size() && i < 26; ++i) b[26 + i] = static_cast<std::uint8_t>(e.line[i]);
    for (int i = 0; i < 4; ++i) b[53 + i] = static_cast<std::uint8_t>((e.time >> (8 * i)) & 0xFF);
    // The port bitmap runs backwards: port 0 is bit 0 of b[70], port 10 bit 2 of b[69], port 111
    // bit 7 of b[57]. Port 112 would already hit the time field.
    for (int port : e.ports)
        if (port >= 0 && port < 112) b[70 - port / 8] |= static_cast<std::uint8_t>(1u << (port % 8));
    return b;
}

// Packs records into answers of at most max_bytes data bytes each.
void pack(std::deque<std::pair<std::uint8_t, Bytes>>& answers, const std::vector<Bytes>& records, std::uint8_t opcode,
          std::size_t max_bytes) {
    Bytes cur;
    int n = 0;
    for (const Bytes& r : records) {
        // At a limit of 200, two 71-byte caller entries fit (142) and a third (213) starts a new
        // answer. 255 is the most the count byte holds. Testing n > 0 lets a single oversized
        // record go alone without an empty answer before it.
        if (n > 0 && (cur.size() + r.size() > max_bytes || n == 255)) {
            Bytes v{static_cast<std::uint8_t>(n)};
            v.insert(v.end(), cur.begin(), cur.end());
            answers.emplace_back(opcode, std::move(v));
            cur.clear();
            n = 0;
        }
        cur.insert(cur.end(), r.begin(), r.end());
        ++n;
    }
    if (n > 0) {
        Bytes v{static_cast<std::uint8_t>(n)};
        v.insert(v.end(), cur.begin(), cur.end());
        answers.emplace_back(opcode, std::move(v));
    }
}

}  // namespace

PbxModel::PbxModel(FrameLog& log) : log_(log) {
    cfg_.model_code = defaults::model_code();
    cfg_.pool_version = defaults::pool_version();
    cfg_.sub_revision = defaults::sub_revision();
    cfg_.protocol_version = defaults::kProtocolVersion;
    cfg_.module_codes = defaults::module_codes();
}

// Header fields the table lacks keep their current values, except the sub-revision, which is taken
// over even when 0. The tests read table_ because the parameter has been moved from.
void PbxModel::load(ElementTable table) {
    table_ = std::move(table);
    if (!table_.model_code.empty()) cfg_.model_code = table_.model_code;
    if (table_.version > 0) cfg_.pool_version = table_.version;
    cfg_.sub_revision = table_.sub_revision;
    if (!table_.module_codes.empty()) cfg_.module_codes = table_.module_codes;
}

void PbxModel::load_demo() {
    load(demo_table());
    bills_.clear();
    // Calls of 2026-12-01 onwards (seconds since 1996-01-01).
    const std::uint32_t base = 975628800u;
    const char* numbers[] = {"0301234567", "089765432", "0401112233", "0221999888", "0711555444"};
    for (std::uint16_t i = 0; i < 5; ++i) {
        CallRecord r;
        r.time = base + i * 3600u;
        r.id = static_cast<std::uint16_t>(i + 1);
        r.incoming = (i % 2) == 1;
        r.user = static_cast<std::uint8_t>(i);
        r.line = static_cast<std::uint8_t>(i % 4);
        r.duration = 60u + i * 30u;
        r.units = 2u + i;
        r.number = numbers[i];
        r.project = i == 2 ? "demo" : "";
        bills_.push_back(r);
    }
    callers_.clear();
    callers_.push_back(CallerEntry{"0301234567", "Line 1", base + 7200u, {0}});
    callers_.push_back(CallerEntry{"0891112222", "Line 2", base + 9000u, {1, 2}});
    traces_ = {"trace: line 1 up", "trace: line 2 up"};
    logs_ = {"log: system start", "log: configuration read"};
}

// Clearing answered_last_ makes the first request on the new line count as new even if it equals
// the last one before. Rules, muting, stored content and the requested speed survive.
void PbxModel::line_opened() {
    tx_next_ = 20;
    expected_rx_ = -1;
    last_rx_block_ = -1;
    last_rx_body_.clear();
    last_answer_.clear();
    answered_last_ = false;
    denied_ = false;
    protocol2_ = false;
    transfer_.clear();
    cutter_.clear();
}

std::uint8_t PbxModel::take_block() {
    const std::uint8_t b = tx_next_;
    // After 200 the PBX goes on with 22: the server accepts 22 after 200.
    tx_next_ = tx_next_ >= 200 ? 22 : static_cast<std::uint8_t>(tx_next_ + 1);
    return b;
}

std::uint8_t PbxModel::fixed_block() const { return cfg_.pool_version < 45 ? 0x20 : 0xDE; }

Bytes PbxModel::unnumbered_frame(std::uint8_t opcode, std::uint8_t value, std::span<const std::uint8_t> data) {
    return build_frame(fixed_block(), opcode, value, data);
}

Bytes PbxModel::cti_frame(std::uint8_t value, std::span<const std::uint8_t> data) {
    return unnumbered_frame(op::kCti, value, data);
}

// The length byte is filled in last, as it counts the bytes after itself: fields 12, empty and
// empty give 3 + 3 + 1 + 1 = 8.
Bytes PbxModel::cti_record(char kind, const std::string& i1, const std::string& i2, const std::string& i3) {
    Bytes r{0, 'C', 'I', static_cast<std::uint8_t>(kind)};
    for (const std::string* f : {&i1, &i2, &i3}) {
        const std::string s = f->substr(0, 250);
        r.push_back(static_cast<std::uint8_t>(s.size()));
        r.insert(r.end(), s.begin(), s.end());
    }
    r[0] = static_cast<std::uint8_t>(std::min<std::size_t>(r.size() - 1, 255));
    return r;
}

std::vector<Action> PbxModel::receive(std::span<const std::uint8_t> bytes) {
    std::vector<Action> out;
    cutter_.feed(bytes);
    while (auto f = cutter_.next()) on_frame(*f, out);
    return out;
}

// The first fitting rule in order of adding wins. The pointer leads into rules_ and is good only
// until that vector changes, so a rule that just reached 0 stays in place until the next frame
// clears it out.
Rule* PbxModel::take_rule(Rule::What what, std::uint8_t opcode) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->what != what) continue;
        if (it->opcode >= 0 && it->opcode != opcode) continue;
        // Rules for any request leave the CTI and keep-alive frames alone.
        if (it->opcode < 0 && !numbered_now_) continue;
        if (it->remaining == 0) continue;
        if (it->remaining > 0) --it->remaining;
        return &*it;
    }
    return nullptr;
}

void PbxModel::on_frame(const Frame& f, std::vector<Action>& out) {
    LogEntry e;
    e.kind = 'F';
    e.lead_block = f.lead_block;
    e.trail_block = f.trail_block;
    e.opcode = f.opcode();
    e.value = f.value();
    e.check_ok = f.check_ok();
    const auto d = f.data();
    e.data.assign(d.begin(), d.end());
    const std::uint8_t opcode = f.opcode();
    const bool numbered = opcode != op::kCti && opcode != op::kKeepAlive;
    numbered_now_ = numbered;
    const bool valid = f.complete_body() && f.check_ok() && f.blocks_match();
    // Only an answered request can be repeated: after a dropped answer the same frame runs as a
    // new one. Block number and whole body must both match.
    const bool repeat =
        valid && numbered && answered_last_ && f.lead_block == last_rx_block_ && f.body == last_rx_body_;
    e.repeat = repeat;
    log_.add(e);
    // Drop the rules that are used up.
    std::erase_if(rules_, [](const Rule& r) { return r.remaining == 0; });

    if (muted_) return;
    // The broken frame leaves last_rx_body_ and expected_rx_ alone, but the repeat request takes a
    // block number of the PBX's own.
    if (!valid) {
        // Ask the server for the frame again.
        const Bytes req = build_frame(take_block(), op::kRepeat, 1, {});
        out.push_back(Action{Action::Send, req, 0, {}});
        return;
    }
    if (repeat) {
        // A frame that comes again and again was perhaps refused, not lost:
        // the server may have started its count again where the PBX could
        // not see it (the count had just come round to 20, or a keep-alive
        // took the 20). Every second repeat then offers the answer numbered
        // 20, as after a restart; the others keep the first numbering.
        ++repeats_;
        // With first number 57, repeats go out as 57, 20, 57 and so on. tx_next_ follows the
        // number just sent, 58 or 21, so that the next answer continues that numbering.
        if (last_answer_first_block_ != 20) {
            const std::uint8_t block = repeats_ % 2 == 0 ? 20 : last_answer_first_block_;
            last_answer_ = build_frame(block, last_answer_msg_.opcode, last_answer_msg_.value, last_answer_msg_.data);
            tx_next_ = block >= 200 ? 22 : static_cast<std::uint8_t>(block + 1);
        }
        out.push_back(Action{Action::Send, last_answer_, 0, {}});
        return;
    }
    repeats_ = 0;
    if (numbered) {
        // A block number 20 where another was due: the server started its
        // count again, and so does the PBX.
        if (f.lead_block == 20 && expected_rx_ != 20) tx_next_ = 20;
        // A repeat request is not remembered, so a copy of the request before it is still
        // recognised as a repeat.
        if (opcode != op::kRepeat) {
            last_rx_block_ = f.lead_block;
            last_rx_body_ = f.body;
        }
        // Taken from the number received, not the one expected, so a gap in the count closes at
        // once: 37 gives 38, 200 gives 20.
        expected_rx_ = advance(f.lead_block);
    } else if (opcode == op::kKeepAlive && expected_rx_ >= 0) {
        // The keep-alive takes a number of the server's count without carrying it.
        expected_rx_ = advance(static_cast<std::uint8_t>(expected_rx_));
    }

    // Every trigger for this frame runs once, in the order given.
    for (Rule& r : rules_) {
        if (r.what != Rule::On || r.opcode != opcode || r.remaining == 0) continue;
        if (r.remaining > 0) --r.remaining;
        out.push_back(Action{Action::Command, {}, 0, r.command});
    }

    if (opcode == op::kRepeat) {
        // The server asks for the last frame again.
        if (!last_answer_.empty()) out.push_back(Action{Action::Send, last_answer_, 0, {}});
        return;
    }
    // Tested before answer() runs, so a dropped write stores nothing and a dropped next request
    // leaves the queue whole. The server's second try is then handled as new.
    if (take_rule(Rule::Drop, opcode)) {
        answered_last_ = false;
        log_.note("pbxsim: answer dropped");
        return;
    }
    auto a = answer(f, out);
    if (!a) {
        answered_last_ = false;
        return;
    }
    int delay = 0;
    // Delay and corrupt rules are taken only once there is an answer, so a request without one
    // does not use them up.
    if (Rule* r = take_rule(Rule::Delay, opcode)) delay = r->delay_ms;
    const bool corrupt = take_rule(Rule::Corrupt, opcode) != nullptr;
    if (!numbered || a->opcode == op::kKeepAlive) {
        // A request answered by a frame without number has no answer to repeat.
        if (numbered) answered_last_ = false;
        out.push_back(Action{Action::Send, unnumbered_frame(a->opcode, a->value, a->data), delay, {}});
        return;
    }
    const std::uint8_t block = take_block();
    // The stored copy has the right check value even under a corrupt rule, so a repeat gets an
    // intact frame.
    last_answer_ = build_frame(block, a->opcode, a->value, a->data);
    last_answer_msg_ = *a;
    last_answer_first_block_ = block;
    answered_last_ = true;
    out.push_back(Action{
        Action::Send, corrupt ? build_frame(block, a->opcode, a->value, a->data, true) : last_answer_, delay, {}});
}

// An empty result means silence. CTI, keep-alive, speed and break frames are settled before the
// canned answers, which therefore cannot replace them. A canned answer skips the normal work: a
// write is not stored and a read prepares no queue.
std::optional<PbxModel::Answer> PbxModel::answer(const Frame& f, std::vector<Action>&) {
    const std::uint8_t opcode = f.opcode();
    if (opcode == op::kCti) return std::nullopt;  // CTI commands get no answer frame
    if (opcode == op::kKeepAlive) return Answer{op::kKeepAlive, 1, Bytes{0x00, 0x00}};
    if (opcode == op::kSpeed) {
        // No answer: the server waits and then changes the line speed.
        static constexpr int speeds[] = {9600, 9600, 19200, 38400, 57600, 115200};
        const auto d = f.data();
        // The second data byte selects the speed: 3 gives 38400, 5 gives 115200. A missing byte
        // counts as 1, and a code outside 1..5 gives 9600.
        const int code = d.size() >= 2 ? d[1] : 1;
        requested_speed_ = (code >= 1 && code <= 5) ? speeds[code] : 9600;
        speed_pending_ = requested_speed_;
        return std::nullopt;
    }
    if (opcode == op::kBreak) {
        transfer_.clear();
        return std::nullopt;
    }
    if (Rule* r = take_rule(Rule::Answer, opcode))
        return Answer{static_cast<std::uint8_t>(r->answer_opcode), static_cast<std::uint8_t>(r->answer_value), r->data};

    switch (opcode) {
    case op::kVersion:
        return version_answer(f);
    case op::kConfirm:
        if (denied_) {
            // After an access refusal the PBX only signals that it is there.
            denied_ = false;
            return Answer{op::kKeepAlive, 1, Bytes{0x00, 0x00}};
        }
        return Answer{op::kNext, 1, Bytes{0x00}};
    case op::kSwitch:
        protocol2_ = cfg_.offer_protocol2;
        return Answer{op::kNext, 1, Bytes{0x00}};
    case op::kFinish:
        return Answer{op::kNext, 1, Bytes{0x00}};
    case op::kModules: {
        Bytes d;
        // The length byte counts itself, the two 0xFF bytes and two per code, so five codes give
        // 13. Codes beyond the 14th are left out.
        const std::size_t k = std::min<std::size_t>(cfg_.module_codes.size(), 14);
        d.push_back(static_cast<std::uint8_t>(3 + 2 * k));
        d.push_back(0xFF);
        d.push_back(0xFF);
        for (std::size_t i = 0; i < k; ++i) put16(d, cfg_.module_codes[i]);
        return Answer{op::kModules, 1, d};
    }
    case op::kReadAll:
    case op::kReadModule:
        return count_answer_config(f);
    case op::kBill:
    case op::kTraces:
    case op::kLog:
        return count_answer_bill(f);
    case op::kCallers:
        return count_answer_callers();
    case op::kNext:
        return next_answer();
    case op::kEndTransfer:
        transfer_.clear();
        return Answer{op::kNext, 1, Bytes{0x00}};
    case op::kWriteRecords:
    case op::kWriteDirect:
        return write_records(f);
    case op::kEnd:
    case op::kEndDirect:
        return Answer{op::kAckEnd, 1, Bytes{0x00}};
    default:
        // Generic requests (restart, ring-buffer query and clear, actions and
        // any other) are acknowledged.
        return Answer{op::kNext, 1, Bytes{0x00}};
    }
}

// Scripted reactions are tried in the order busy, refuse, deny, and the first one found leaves the
// others for later requests. Each version request also cancels a denial not yet picked up by a
// confirm.
std::optional<PbxModel::Answer> PbxModel::version_answer(const Frame& f) {
    denied_ = false;
    if (take_rule(Rule::Busy, op::kVersion)) return Answer{op::kBusy, 1, Bytes{0x00}};
    if (take_rule(Rule::Refuse, op::kVersion)) return Answer{op::kRefused, 1, Bytes{0x00}};
    const auto req = f.data();
    if (Rule* r = take_rule(Rule::Deny, op::kVersion)) {
        denied_ = true;
        Answer a{op::kDenied, 1, Bytes{0x00, static_cast<std::uint8_t>(r->reason), 0x00, 0x00, 0x00}};
        if (r->reason == 1) {
            // A wrong service code: the code sent (BCD bytes 3-4 of the
            // request) and the one the PBX holds.
            char sent[8] = "-";
            if (req.size() >= 5 && req[2] == 0xCB) std::snprintf(sent, sizeof sent, "%02x%02x", req[3], req[4]);
            const std::string text =
                std::string(sent) + "\t" + (cfg_.access_code.empty() ? std::string("-") : cfg_.access_code);
            a.data.insert(a.data.end(), text.begin(), text.end());
            a.data.push_back(0);
        }
        return a;
    }
    Answer a{op::kVersion, 1, {}};
    // Five leading bytes: reply form, the request's mode, and three spare bytes.
    a.data = {0x01, static_cast<std::uint8_t>(req.size() > 1 ? req[1] : 0), 0x00, 0x00, 0x00};
    std::string keywords;
    auto add = [&keywords](const std::string& k) {
        if (!keywords.empty()) keywords += ';';
        keywords += k;
    };
    if (cfg_.offer_protocol2) add("X=1");
    add(cfg_.always_on ? "A=1" : "A=0");
    if (!cfg_.module_codes.empty()) add("M=1");
    if (cfg_.speed_switch) add("S=1");
    if (cfg_.changed) add("C=1");
    add("R=" + std::to_string(cfg_.sub_revision));
    if (cfg_.log_query) add("G=1," + std::to_string(cfg_.ring_fill_level) + "," + std::to_string(cfg_.ring_fill_max));
    // An empty code travels as one blank, so its field between the tabs is never empty. Default
    // settings with sub-revision 0 give the keywords X=1;A=0;M=1;S=1;R=0;G=1,0,500.
    std::string text = cfg_.model_code + "\t" + std::to_string(cfg_.protocol_version) + "\t" +
        std::to_string(cfg_.pool_version) + "\t" + (cfg_.access_code.empty() ? std::string(" ") : cfg_.access_code) +
        "\t" + (cfg_.code2.empty() ? std::string(" ") : cfg_.code2) + "\t" + keywords;
    if (!cfg_.extra_keywords.empty()) text += "\t" + cfg_.extra_keywords;
    a.data.insert(a.data.end(), text.begin(), text.end());
    a.data.push_back(0);
    return a;
}

// Queues the whole read at once and returns the totals, answers first, then records. A module
// request without a second data byte reads all modules. Queued answers carry the read-all opcode
// either way; only the count echoes the request's own.
PbxModel::Answer PbxModel::count_answer_config(const Frame& f) {
    const auto d = f.data();
    const bool one_module = f.opcode() == op::kReadModule;
    const int module = one_module && d.size() > 1 ? d[1] : -1;
    // Records go straight into the answers (as pack() would cut them): a
    // table with a full phone book holds thousands of elements.
    transfer_.clear();
    Answer cur{op::kReadAll, 0, {}};
    std::size_t records = 0;
    for (const auto& [key, data] : table_.elements) {
        if (module >= 0 && key.module != module) continue;
        // Four key bytes and 250 data bytes make 254, which still fits the length byte; longer
        // elements are neither sent nor counted.
        if (data.size() > 250) continue;
        // Elements with 3 data bytes take 8 each, so 25 fill an answer of 200 exactly and the 26th
        // opens a new one.
        if (cur.value > 0 && (cur.data.size() + 5 + data.size() > cfg_.max_answer_bytes || cur.value == 255)) {
            transfer_.push_back(std::move(cur));
            cur = Answer{op::kReadAll, 0, {}};
        }
        cur.data.push_back(static_cast<std::uint8_t>(4 + data.size()));
        cur.data.push_back(key.module);
        cur.data.push_back(key.element);
        put16(cur.data, key.index);
        cur.data.insert(cur.data.end(), data.begin(), data.end());
        ++cur.value;
        ++records;
    }
    if (cur.value > 0) transfer_.push_back(std::move(cur));
    Answer count{f.opcode(), 1, {}};
    put16(count.data, static_cast<unsigned>(transfer_.size()));
    put16(count.data, static_cast<unsigned>(records));
    return count;
}

// Data bytes 5 and 6, low byte first, hold an id after which to start: with 3, the demo calls 4
// and 5 are sent. Zero or a shorter request means all calls. Traces and logs ignore it.
PbxModel::Answer PbxModel::count_answer_bill(const Frame& f) {
    const std::uint8_t opcode = f.opcode();
    const auto d = f.data();
    const unsigned last_id = d.size() >= 7 ? static_cast<unsigned>(d[5] | (d[6] << 8)) : 0;
    transfer_.clear();
    unsigned count = 0;
    if (opcode == op::kBill) {
        std::vector<Bytes> records;
        for (const CallRecord& r : bills_)
            if (last_id == 0 || r.id > last_id) records.push_back(bill_record_bytes(r));
        count = static_cast<unsigned>(records.size());
        std::deque<std::pair<std::uint8_t, Bytes>> packed;
        pack(packed, records, op::kBill, cfg_.max_answer_bytes);
        for (auto& [opc, bytes] : packed)
            transfer_.push_back(Answer{opc, bytes[0], Bytes(bytes.begin() + 1, bytes.end())});
    } else {
        const auto& blocks = opcode == op::kTraces ? traces_ : logs_;
        for (const std::string& s : blocks) {
            const std::string cut = s.substr(0, std::min<std::size_t>(255, cfg_.max_answer_bytes));
            Bytes b{static_cast<std::uint8_t>(cut.size())};
            b.insert(b.end(), cut.begin(), cut.end());
            transfer_.push_back(Answer{opcode, 1, b});
        }
        count = static_cast<unsigned>(blocks.size());
    }
    Answer a{opcode, 1, Bytes{0x06}};  // 6: call records in the long form
    put16(a.data, count);
    return a;
}

PbxModel::Answer PbxModel::count_answer_callers() {
    transfer_.clear();
    std::vector<Bytes> entries;
    for (const CallerEntry& e : callers_) entries.push_back(caller_entry_bytes(e));
    std::deque<std::pair<std::uint8_t, Bytes>> packed;
    pack(packed, entries, op::kCallers, cfg_.max_answer_bytes);
    for (auto& [opc, bytes] : packed) transfer_.push_back(Answer{opc, bytes[0], Bytes(bytes.begin() + 1, bytes.end())});
    Answer a{op::kCallers, 1, {}};
    put16(a.data, static_cast<unsigned>(entries.size()));
    return a;
}

// The front answer leaves the queue for good here. A lost one can still be had, because on_frame()
// resends the stored frame for a repeat without coming here. An empty queue gives the end answer
// each time.
PbxModel::Answer PbxModel::next_answer() {
    if (!transfer_.empty()) {
        Answer a = std::move(transfer_.front());
        transfer_.pop_front();
        return a;
    }
    return Answer{op::kEnd, 0, Bytes{0x00}};
}

// Parses the whole frame before touching table_, so a refused write changes nothing. In 06 1E 01
// 02 00 41 42 the length is 6, the module 0x1E, the element 1, the index 2, and two data bytes
// follow.
PbxModel::Answer PbxModel::write_records(const Frame& f) {
    const auto d = f.data();
    std::vector<std::pair<ElementKey, Bytes>> parsed;
    std::size_t pos = 0;
    for (int i = 0; i < f.value(); ++i) {
        if (pos >= d.size()) break;
        const std::size_t length = d[pos];
        if (length < 4 || pos + 1 + length > d.size()) return Answer{op::kRefused, 1, Bytes{0x00}};
        ElementKey key{d[pos + 1], d[pos + 2], static_cast<std::uint16_t>(d[pos + 3] | (d[pos + 4] << 8))};
        parsed.emplace_back(key,
                            Bytes(d.begin() + static_cast<std::ptrdiff_t>(pos + 5),
                                  d.begin() + static_cast<std::ptrdiff_t>(pos + 1 + length)));
        pos += 1 + length;
    }
    // The value byte must equal the number of records, and no bytes may be left over. Value 0
    // without data passes and stores nothing.
    if (static_cast<int>(parsed.size()) != f.value() || pos != d.size()) return Answer{op::kRefused, 1, Bytes{0x00}};
    // New keys are added and existing ones overwritten; for a key that occurs twice in one frame
    // the later record wins.
    for (auto& [key, data] : parsed) table_.elements[key] = std::move(data);
    return Answer{op::kNext, 1, Bytes{0x00}};
}

}  // namespace pbxsim
