/*
 * Plays a PBX for a server under test: bytes arriving on a TCP, Unix-socket or pseudo-terminal
 * link go through an inbound lane to the PbxModel, whose actions send bytes back through an
 * outbound lane or run script commands. Both lanes hold bytes back for their line time when a rate
 * is set. One link at a time, the active one, counts as the line to the PBX, and unsolicited
 * frames go there. After start() the model, links, timers and script state belong to the thread
 * that runs the io_context, so command() and with_model() hand their work over to it and wait.
 * Scripts come from command(), the control socket, on-frame rules or delayed commands, and all of
 * them end in execute(). stop() closes everything on that same thread before joining it.
 */
#include "tools/pbxsim/sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <random>
#include <thread>

#include "platform/smt/smt.h"

namespace pbxsim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using unix_socket = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Script words

std::vector<std::string> split_statements(const std::string& script) {
    // Works in two passes: cut at each ';' or newline outside quotes and braces, then trim the
    // pieces and drop blank ones and comments. `on 5 {drop; busy}; log` gives the two statements
    // `on 5 {drop; busy}` and `log`, because the first ';' stands at brace depth 1.
    std::vector<std::string> out;
    std::string cur;
    int braces = 0;
    bool quote = false;
    for (char c : script) {
        // Quotes count only outside braces and braces only outside quotes, so whichever opens
        // first shields the other. One that is never closed takes the rest of the script into its
        // statement.
        if (c == '"' && braces == 0) quote = !quote;
        if (!quote) {
            if (c == '{') ++braces;
            if (c == '}' && braces > 0) --braces;
        }
        if (!quote && braces == 0 && (c == ';' || c == '\n')) {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    // The last statement has no separator after it, so it is added here; if the script ended in
    // one, this is an empty piece that the next pass drops.
    out.push_back(cur);
    std::vector<std::string> kept;
    for (auto& s : out) {
        const auto b = s.find_first_not_of(" \t\r");
        // The cutting is already done at this point, so a comment reaches to the next separator,
        // which may be a ';' and not the end of the line.
        if (b == std::string::npos || s[b] == '#') continue;
        const auto e = s.find_last_not_of(" \t\r");
        kept.push_back(s.substr(b, e - b + 1));
    }
    return kept;
}

// Splits one statement at blanks. Quotes or braces at the start of a word keep its blanks and are
// themselves removed, so `on 5 {drop; busy}` becomes the words `on`, `5` and `drop; busy`. A quote
// in the middle of a plain word is an ordinary character, and `""` gives an empty word.
std::vector<std::string> split_words(const std::string& statement) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < statement.size()) {
        const char c = statement[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::string w;
        if (c == '"') {
            ++i;
            while (i < statement.size() && statement[i] != '"') w += statement[i++];
            // Steps over the closing quote. With an unclosed quote i ends up past the end, which
            // the loop condition allows for.
            ++i;
        } else if (c == '{') {
            // Just the outermost pair is removed. Inner braces stay in the word, so that a nested
            // command can be split again when it is executed.
            int depth = 1;
            ++i;
            while (i < statement.size()) {
                if (statement[i] == '{') ++depth;
                if (statement[i] == '}' && --depth == 0) break;
                w += statement[i++];
            }
            ++i;
        } else {
            while (i < statement.size() && statement[i] != ' ' && statement[i] != '\t' && statement[i] != '\r')
                w += statement[i++];
        }
        words.push_back(w);
    }
    return words;
}

namespace {

// Removes a stale socket file or symbolic link left by an earlier run; any
// other file at that path is left alone (binding or linking then fails).
void remove_stale(const std::string& path, bool socket) {
    struct stat st {};
    // lstat looks at the link itself and not at its target, so a symbolic link whose target is
    // gone is still found and removed.
    if (::lstat(path.c_str(), &st) != 0) return;
    if ((socket && S_ISSOCK(st.st_mode)) || (!socket && S_ISLNK(st.st_mode))) ::unlink(path.c_str());
}

// Error answers of the media link: the step that failed and its cause.
constexpr std::uint8_t kStepOpen = 1, kStepConnect = 2, kStepCommand = 4;
// Used for a device string that is not understood and for a connect on a link that is not the
// active one.
constexpr std::uint8_t kCauseNoDevice = 9;

// A device string the media transport could open: kind, 'a' or 'p', address,
// then a colon and the flow-control letters.
bool known_device(const std::string& text) {
    // Cutting at the last colon keeps colons within the address: `xport,a,host:10001:x` leaves
    // `xport,a,host:10001`. Without a colon rfind gives npos, and the whole text is kept.
    const std::string dev = text.substr(0, text.rfind(':'));
    const auto c1 = dev.find(',');
    const auto c2 = c1 == std::string::npos ? std::string::npos : dev.find(',', c1 + 1);
    if (c2 == std::string::npos) return false;
    const std::string kind = dev.substr(0, c1), mode = dev.substr(c1 + 1, c2 - c1 - 1);
    if (mode != "a" && mode != "p") return false;
    // These two kinds need an address after the second comma; for the kinds below it may be empty,
    // though the comma itself is still required.
    if (kind == "serial" || kind == "xport") return c2 + 1 < dev.size();
    return kind == "capi_b" || kind == "capi_x31" || kind == "usb_b" || kind == "usb_x31";
}

// Accepts a number only if it takes up the whole word, and leaves out untouched otherwise. Base 0
// lets scripts write hexadecimal and octal: `0x1F` is 31 and `010` is 8.
bool parse_int(const std::string& s, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

// Rebuilds command text from words, with one blank between them. Quotes and outer braces are gone
// by now, which is what lets `{drop; busy}` run later as two statements.
std::string join(const std::vector<std::string>& w, std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < w.size(); ++i) {
        if (i > from) s += ' ';
        s += w[i];
    }
    return s;
}

// Carries a script mistake from any depth of command handling up to execute(), which turns it into
// the error text of the answer. Code that throws it must therefore run beneath execute().
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The index is tested before the word is read, so callers may ask for arguments that were not
// given and get a ScriptError for them.
long need_int(const std::vector<std::string>& w, std::size_t i, const char* what) {
    long v;
    if (i >= w.size() || !parse_int(w[i], v)) throw ScriptError(std::string("expected ") + what);
    return v;
}

// An absent word gives the default, but a word that is present and malformed is still an error.
// The word `always` becomes -1, the same value the `on` command uses for it.
long opt_int(const std::vector<std::string>& w, std::size_t i, long dflt, const char* what) {
    if (i >= w.size()) return dflt;
    if (w[i] == "always") return -1;
    return need_int(w, i, what);
}

std::uint8_t need_byte(const std::vector<std::string>& w, std::size_t i, const char* what) {
    const long v = need_int(w, i, what);
    // Checked before the cast, which would otherwise turn 256 into 0 without a word.
    if (v < 0 || v > 255) throw ScriptError(std::string(what) + " out of range");
    return static_cast<std::uint8_t>(v);
}

// A missing argument means empty data; one that is there must be valid hex.
Bytes need_hex(const std::vector<std::string>& w, std::size_t i) {
    if (i >= w.size()) return {};
    auto b = from_hex(w[i]);
    if (!b) throw ScriptError("bad hex data: " + w[i]);
    return *b;
}

bool need_bool(const std::vector<std::string>& w, std::size_t i) {
    if (i >= w.size()) throw ScriptError("expected 0 or 1");
    const std::string& s = w[i];
    if (s == "1" || s == "on" || s == "yes") return true;
    if (s == "0" || s == "off" || s == "no") return false;
    throw ScriptError("expected 0 or 1");
}

}  // namespace

// ---------------------------------------------------------------------------
// Links

class Link;

// The state behind Simulator. What is neither atomic nor guarded by state_mu has no lock of its
// own and relies on being used from the io_context's thread while that runs.
struct Simulator::Impl {
    // The options are read from opts and not from o, which has been moved from by then. This needs
    // opts to stay declared ahead of rate and rng, and log ahead of model.
    explicit Impl(SimOptions o) : opts(std::move(o)), model(log), rate(opts.rate_bps), rng(opts.seed) {}

    SimOptions opts;
    FrameLog log;
    PbxModel model;
    // Declared before the acceptors and line_timer, so that it is destroyed after them; asio
    // objects need their io_context to outlive them.
    asio::io_context io;
    // Keeps io.run() from returning when no handler is pending; stop() releases it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    std::thread::id thread_id;
    std::promise<void> done_promise;
    // Becomes ready when io.run() has returned. It gives stop() something to wait on with a time
    // limit, which joining a thread does not offer.
    std::future<void> done;
    // Bits per second, with 0 or less meaning no pacing at all. Atomic because Simulator::rate()
    // reads it from other threads.
    std::atomic<long> rate;
    // Shared by the random cuts and by `garbage random`, so the same seed repeats a run only if
    // both draw in the same order.
    std::mt19937 rng;

    std::unique_ptr<tcp::acceptor> media_acceptor, raw_tcp_acceptor;
    std::unique_ptr<unix_socket::acceptor> raw_unix_acceptor, control_acceptor;
    std::atomic<int> media_port{0}, raw_tcp_port{0};
    std::string pty_path;
    int pty_slave_fd = -1;
    bool pty_link_made = false;
    std::shared_ptr<Link> pty_link;

    // Weak, because a link is kept alive by its own pending handlers, each of which holds a shared
    // pointer to it. Once the last handler is done the link goes away and its entry here expires.
    std::vector<std::weak_ptr<Link>> links;
    std::vector<std::weak_ptr<unix_socket::socket>> control_sockets;
    std::vector<std::weak_ptr<asio::steady_timer>> timers;  // pending delayed work

    // Keeps a delayed piece of work cancellable by stop().
    void track(const std::shared_ptr<asio::steady_timer>& t) {
        // Finished timers are dropped on each addition, so the list does not grow with every
        // delayed frame.
        std::erase_if(timers, [](const auto& w) { return w.expired(); });
        timers.push_back(t);
    }
    // The link that currently stands for the line. It is weak so that a link that has gone away
    // simply reads as no line.
    std::weak_ptr<Link> active;
    // While set, bytes are discarded in both directions, but links stay connected and reads go on.
    bool line_down = false;
    std::unique_ptr<asio::steady_timer> line_timer;

    // Media link scripting.
    struct Causes {
        // How many more requests are to fail. It counts down by one per refused request, and at 0
        // the normal answer returns.
        int remaining = 0;
        std::uint8_t c1 = 0, c2 = 0;
    };
    Causes open_error, connect_error, command_error;

    // Guards line_open and stopped, the two flags that threads other than the io_context's also
    // look at.
    std::mutex state_mu;
    std::condition_variable state_cv;
    bool line_open = false;
    bool stopped = false;

    void set_line_open(bool open) {
        {
            std::lock_guard lock(state_mu);
            line_open = open;
        }
        // Notified after the lock is released, so that a woken waiter does not run straight into a
        // held mutex.
        state_cv.notify_all();
    }

    void accept_media();
    void accept_raw_tcp();
    void accept_raw_unix();
    void accept_control();
    bool open_pty(std::string& error);

    void make_active(const std::shared_ptr<Link>& l, bool reset);
    void run_actions(const std::vector<Action>& actions, const std::shared_ptr<Link>& link);
    void send_unsolicited(const Bytes& frame);
    std::string execute(const std::string& script);
    std::string execute_one(const std::vector<std::string>& w);
    std::string set_option(const std::vector<std::string>& w);
    std::size_t next_cut();
};

// One connection to the server, whatever carries it. The base class does the pacing and the
// passing to the model; a subclass supplies the bytes in and out. Handlers call
// shared_from_this(), so a link must be owned by a shared_ptr before it is started.
class Link : public std::enable_shared_from_this<Link> {
public:
    Link(Simulator::Impl& sim, bool media) : sim_(sim), media_(media), out_timer_(sim.io), in_timer_(sim.io) {}
    virtual ~Link() = default;

    bool media() const { return media_; }
    virtual void start() = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // pty links are not closed by a line loss but go quiet for a while.
    virtual bool closable() const { return true; }
    // A media link message of the PBX side's own (media links only).
    virtual void send_message(char type, const Bytes& payload) = 0;

    // Bytes of the PBX towards the server, after delay_ms and at line speed.
    void send_pbx(Bytes bytes, int delay_ms) {
        // The delay is spent before the bytes join the lane, so bytes sent without delay in the
        // meantime go out first.
        if (delay_ms <= 0) {
            push_out(std::move(bytes));
            return;
        }
        auto t = std::make_shared<asio::steady_timer>(sim_.io, std::chrono::milliseconds(delay_ms));
        // The tracking list holds the timer weakly and the handler owns it. Without the t captured
        // below, the timer would be destroyed on return and the wait cancelled.
        sim_.track(t);
        t->async_wait(
            [self = shared_from_this(), t, b = std::move(bytes)](const boost::system::error_code& ec) mutable {
                if (!ec && self->is_open()) self->push_out(std::move(b));
            });
    }

protected:
    // The queue for one direction. At most one item is being timed: waiting is set from arming the
    // timer until its handler runs, and free_at is when the line has finished with the last timed
    // item.
    struct Lane {
        std::deque<Bytes> items;
        bool waiting = false;
        Clock::time_point free_at{};
    };

    // Counts ten bits for each byte, as on a serial line with a start and a stop bit. At 9600
    // bits/s, 96 bytes take 960 / 9600 = 0.1 s.
    Clock::duration line_time(std::size_t n) const {
        const long r = sim_.rate.load();
        if (r <= 0) return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(n) * 10.0 / double(r)));
    }

    void push_out(Bytes b) { push(out_, out_timer_, std::move(b), true); }
    void push_in(Bytes b) { push(in_, in_timer_, std::move(b), false); }

    void push(Lane& lane, asio::steady_timer& timer, Bytes b, bool out) {
        // Unpaced bytes may skip the queue only when it is empty and no timer is armed. Otherwise,
        // after a change to rate 0, they would overtake bytes queued earlier.
        if (sim_.rate.load() <= 0 && lane.items.empty() && !lane.waiting) {
            out ? write_pbx(std::move(b)) : deliver(std::move(b));
            return;
        }
        // Outgoing data is cut so that the server sees it arrive bit by bit. At 9600 the piece is
        // 9600 / 10 / 50 = 19 bytes, so 64 bytes become 19, 19, 19 and 7. The lower bound of 1
        // keeps the loop moving at rates below 500.
        if (out && sim_.rate.load() > 0) {
            // Trickle: pieces of about 20 ms of line time each.
            const std::size_t piece = std::max<std::size_t>(1, static_cast<std::size_t>(sim_.rate.load() / 10 / 50));
            for (std::size_t i = 0; i < b.size(); i += piece)
                lane.items.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(i),
                                        b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), i + piece)));
        } else {
            // Incoming data stays in one item, which reaches the model when the line time of all
            // its bytes has passed.
            lane.items.push_back(std::move(b));
        }
        kick(lane, timer, out);
    }

    void kick(Lane& lane, asio::steady_timer& timer, bool out) {
        // Makes the call harmless at any time: push() calls it after each addition, but a lane
        // whose timer is already armed goes on by itself.
        if (lane.waiting || lane.items.empty()) return;
        const auto now = Clock::now();
        // After an idle spell free_at lies in the past, and taking the later of the two starts the
        // count at now. Counting from the past would let the idle time pay for a burst.
        const auto due = std::max(now, lane.free_at) + line_time(lane.items.front().size());
        lane.free_at = due;
        lane.waiting = true;
        timer.expires_at(due);
        // The references to lane and timer are to members of this link, so they stay valid because
        // self is captured with them.
        timer.async_wait([self = shared_from_this(), &lane, &timer, out](const boost::system::error_code& ec) {
            lane.waiting = false;
            // Needed even without an error: the timer may have expired just before close()
            // cancelled it, in which case the handler still runs, with the lane already emptied.
            if (ec || !self->is_open() || lane.items.empty()) return;
            Bytes b = std::move(lane.items.front());
            lane.items.pop_front();
            out ? self->write_pbx(std::move(b)) : self->deliver(std::move(b));
            // The next item is timed only now, at the rate in force at this moment, so a speed
            // change also affects items that were queued before it.
            self->kick(lane, timer, out);
        });
    }

    // Frame bytes out: as 'R' messages on the media link, as they are on raw links.
    virtual void write_pbx(Bytes b) = 0;
    // Frame bytes in, after their line time.
    void deliver(Bytes b) {
        // Tested when the bytes arrive at the PBX and not when they were read, so data still in
        // the lane is lost too when the line goes down.
        if (sim_.line_down) return;
        auto self = shared_from_this();
        auto actions = sim_.model.receive(b);
        sim_.run_actions(actions, self);
        // On a raw line the PBX itself goes over to the speed the server asked
        // for; on the media link the speed command does it.
        const int speed = sim_.model.take_speed_request();
        // An unpaced simulation stays unpaced: a speed request changes an existing rate but does
        // not start pacing.
        if (!media_ && speed > 0 && sim_.rate.load() > 0) {
            sim_.rate.store(speed);
            sim_.log.note("pbxsim: line speed " + std::to_string(speed));
        }
    }
    void cancel_lanes() {
        out_timer_.cancel();
        in_timer_.cancel();
        out_.items.clear();
        in_.items.clear();
    }

    // Held by reference, so the Impl has to outlive its links.
    Simulator::Impl& sim_;
    bool media_;
    Lane out_, in_;
    asio::steady_timer out_timer_, in_timer_;
};

// The link over an actual asio stream: a TCP socket, a Unix socket or the pseudo-terminal's
// descriptor. Reads are chained one after another, and writes pass through a queue with a single
// write under way.
template <class Stream>
class StreamLink : public Link {
public:
    StreamLink(Simulator::Impl& sim, Stream stream, bool media) : Link(sim, media), stream_(std::move(stream)) {}

    void start() override {
        // Set before the first read, since the handlers take a cleared open_ to mean that the link
        // was closed.
        open_ = true;
        read();
    }
    bool is_open() const override { return open_; }
    void close() override {
        // Makes a second call do nothing. That happens regularly, as closing the stream fails the
        // pending read, whose handler then gets here again through closed().
        if (!open_) return;
        open_ = false;
        cancel_lanes();
        boost::system::error_code ec;
        stream_.close(ec);
        writes_.clear();
    }

    // Writes link bytes as they are.
    void write_raw(Bytes b) {
        if (!open_) return;
        writes_.push_back(std::move(b));
        // A size of 1 means that the queue was empty and no write is running. Otherwise the
        // running write's handler picks this entry up; two overlapping async_write calls could mix
        // their bytes.
        if (writes_.size() == 1) write_next();
    }

protected:
    void write_pbx(Bytes b) override {
        // The outbound side of line_down, tested as each piece leaves, so queued pieces are lost
        // as well.
        if (sim_.line_down) return;
        if (sim_.log.echoing()) sim_.log.note("tx " + to_hex(b, " "));
        if (!media_) {
            write_raw(std::move(b));
            return;
        }
        // Splits the bytes over several 'R' messages to exercise the receiver's reassembly. With a
        // fixed cut of 5, 12 bytes go out as 5, 5 and 2.
        std::size_t pos = 0;
        while (pos < b.size()) {
            const std::size_t n = std::min(b.size() - pos, sim_.next_cut());
            write_raw(encode_message('R', std::span<const std::uint8_t>(b).subspan(pos, n)));
            pos += n;
        }
    }

    void write_next() {
        // The buffer points into the front entry, which therefore stays queued until the write
        // completes. Appending to a deque does not move its existing elements, so write_raw() may
        // add more meanwhile.
        asio::async_write(stream_, asio::buffer(writes_.front()),
                          [self = std::static_pointer_cast<StreamLink>(shared_from_this())](
                              const boost::system::error_code& ec, std::size_t) {
                              if (ec) {
                                  self->closed();
                                  return;
                              }
                              // close() may have emptied the queue while this completion was
                              // waiting to run.
                              if (self->writes_.empty()) return;
                              self->writes_.pop_front();
                              if (!self->writes_.empty()) self->write_next();
                          });
    }

    void read() {
        stream_.async_read_some(asio::buffer(rbuf_),
                                [self = std::static_pointer_cast<StreamLink>(shared_from_this())](
                                    const boost::system::error_code& ec, std::size_t n) {
                                    if (ec) {
                                        // A pty whose other side closed reads EIO: keep listening.
                                        if (!self->closable() && self->open_ && ec != asio::error::operation_aborted) {
                                            // The pause keeps a terminal that nobody has open from
                                            // being read in a tight loop. If the link is closed
                                            // during the 50 ms, the handler finds open_ cleared
                                            // and the chain of reads ends.
                                            auto t = std::make_shared<asio::steady_timer>(
                                                self->sim_.io, std::chrono::milliseconds(50));
                                            t->async_wait([self, t](const boost::system::error_code& e2) {
                                                if (!e2 && self->open_) self->read();
                                            });
                                            return;
                                        }
                                        self->closed();
                                        return;
                                    }
                                    self->on_data(std::span<const std::uint8_t>(self->rbuf_.data(), n));
                                    // Handling the data can close this very link, for example when
                                    // an on-frame rule runs `hangup`, so open_ is looked at again.
                                    if (self->open_) self->read();
                                });
    }

    void closed() {
        // Remembered because close() clears it. When close() was called on purpose earlier,
        // nothing is logged here and the line state is left to whoever closed the link.
        const bool was = open_;
        close();
        if (was) {
            sim_.log.note(media_ ? "pbxsim: media link closed" : "pbxsim: raw link closed");
            // The loss of a link that is not the active one must not mark the line as closed.
            if (sim_.active.lock().get() == this) sim_.set_line_open(false);
        }
    }

    void on_data(std::span<const std::uint8_t> data) {
        if (!media_) {
            // A raw link has no open message, so sending data is enough to take over the line. The
            // model is not reset, which would come in the middle of what this link is sending.
            if (sim_.active.lock().get() != this) sim_.make_active(shared_from_this(), false);
            // Copied because rbuf_ is filled again by the next read while these bytes may still
            // wait in the lane.
            push_in(Bytes(data.begin(), data.end()));
            return;
        }
        // A read may end in the middle of a message or bring several, so the cutter collects bytes
        // and hands out whole messages until it has no more.
        cutter_.feed(data);
        while (auto m = cutter_.next()) on_message(*m);
    }

    void reply(char type, Bytes payload = {}) { write_raw(encode_message(type, payload)); }

public:
    void send_message(char type, const Bytes& payload) override { reply(type, payload); }

private:
    // Answers one message of the media link. 'I' opens the line, 'U' closes it, 'C' connects, 'D'
    // is echoed and 'W' carries bytes for the PBX; any other type is taken as a command. Failures
    // are answered by 'E' with two bytes, the step and the cause, or the two set by a script.
    void on_message(const LinkMessage& m) {
        // Logged before it is handled, so refused requests show up too. 'W' is line data and not a
        // request, and gets no 'M' entry.
        if (m.type != 'W') {
            LogEntry e;
            e.kind = 'M';
            e.msg_type = m.type;
            e.payload = m.payload;
            sim_.log.add(e);
        }
        switch (m.type) {
        case 'I':
            // Comes ahead of the scripted failures, so a wrong device string does not use up one
            // of them.
            if (!known_device(m.text())) {
                sim_.log.note("pbxsim: unknown device string " + m.text());
                reply('E', Bytes{kStepOpen, kCauseNoDevice});
                return;
            }
            if (sim_.open_error.remaining > 0) {
                --sim_.open_error.remaining;
                reply('E', Bytes{sim_.open_error.c1, sim_.open_error.c2});
                return;
            }
            // Opening takes the line away from whichever link had it and resets the model's line
            // state. The other link stays connected, but its 'W' messages are dropped from then
            // on.
            sim_.make_active(shared_from_this(), true);
            reply('O');
            return;
        case 'U':
            // A link that does not hold the line still gets its 'O', without disturbing the one
            // that does.
            if (sim_.active.lock().get() == this) sim_.set_line_open(false);
            reply('O');
            return;
        case 'C':
            if (sim_.active.lock().get() != this) {
                reply('E', Bytes{kStepConnect, kCauseNoDevice});
                return;
            }
            if (sim_.connect_error.remaining > 0) {
                --sim_.connect_error.remaining;
                reply('E', Bytes{sim_.connect_error.c1, sim_.connect_error.c2});
                return;
            }
            reply('C');
            return;
        case 'D':
            reply('D');
            return;
        case 'W':
            if (sim_.active.lock().get() != this) {
                sim_.log.note("pbxsim: frame on a link that was not opened, dropped");
                return;
            }
            push_in(m.payload);
            return;
        default:
            break;
        }
        // A command text: the speed command "P<bits/s>" is carried out.
        if (sim_.command_error.remaining > 0) {
            // A scripted failure comes before the command is looked at, so a refused speed command
            // leaves the rate as it was.
            --sim_.command_error.remaining;
            reply('E', Bytes{sim_.command_error.c1, sim_.command_error.c2});
            return;
        }
        if (m.type == 'P') {
            long speed;
            if (parse_int(m.text(), speed) && speed > 0) {
                // With pacing off the command is accepted and noted, but the rate stays off.
                if (sim_.rate.load() > 0) sim_.rate.store(speed);
                sim_.log.note("pbxsim: line speed " + std::to_string(speed));
                reply('O');
                return;
            }
        }
        // Every other command is refused, as is a 'P' whose text is not a positive number.
        reply('E', Bytes{kStepCommand, 0x00});
    }

    bool closable() const override { return closable_; }

public:
    bool closable_ = true;

private:
    Stream stream_;
    std::array<std::uint8_t, 4096> rbuf_{};
    // The front entry is the one being written; those behind it wait their turn.
    std::deque<Bytes> writes_;
    MessageCutter cutter_;
    bool open_ = false;
};

// ---------------------------------------------------------------------------
// Impl

std::size_t Simulator::Impl::next_cut() {
    // No cutting: the caller takes the smaller of this and what is left, so all bytes go into one
    // message.
    if (opts.cut == 0) return SIZE_MAX;
    if (!opts.cut_random) return opts.cut;
    // The lower bound of 1 guarantees progress in write_pbx(), whose loop would never end on a cut
    // of 0.
    std::uniform_int_distribution<std::size_t> d(1, opts.cut);
    return d(rng);
}

void Simulator::Impl::make_active(const std::shared_ptr<Link>& l, bool reset) {
    // Replaces the earlier holder without closing it. reset is for a newly opened line, where the
    // model has to start over; a raw link that merely resumes sending passes false.
    active = l;
    if (reset) model.line_opened();
    set_line_open(true);
}

void Simulator::Impl::run_actions(const std::vector<Action>& actions, const std::shared_ptr<Link>& link) {
    for (const Action& a : actions) {
        switch (a.type) {
        case Action::Send:
            // Answers go to the link the request came from, even if an earlier command in the same
            // list has made another link active.
            link->send_pbx(a.bytes, a.delay_ms);
            break;
        case Action::Command: {
            // Runs at once and in list order, so a command placed before a Send takes effect
            // first. Mistakes in it come back as text and end up in the log, not as an exception.
            const std::string r = execute(a.command);
            log.note("pbxsim: on-frame command: " + a.command + " -> " + r);
            break;
        }
        }
    }
}

void Simulator::Impl::send_unsolicited(const Bytes& frame) {
    auto l = active.lock();
    // Throws a ScriptError, so this is to be called from command handling, where execute() catches
    // it.
    if (!l || !l->is_open()) throw ScriptError("no line open");
    l->send_pbx(frame, 0);
}

template <class Acceptor, class Socket>
static void accept_loop(Simulator::Impl& sim, Acceptor& acc, bool media) {
    acc.async_accept([&sim, &acc, media](const boost::system::error_code& ec, Socket s) {
        // An accept error, such as the one caused by closing the acceptor in stop(), ends the
        // loop, as no further accept is queued.
        if (ec) return;
        if constexpr (std::is_same_v<Socket, tcp::socket>) {
            boost::system::error_code e2;
            // Small pieces should leave when they are due; Nagle's algorithm would gather them and
            // undo both the pacing and the cuts. The option exists for TCP only, hence the test of
            // the socket type at compile time.
            s.set_option(tcp::no_delay(true), e2);
        }
        auto link = std::make_shared<StreamLink<Socket>>(sim, std::move(s), media);
        std::erase_if(sim.links, [](const auto& w) { return w.expired(); });
        sim.links.push_back(link);
        link->start();
        // A raw connection is the line from the moment it is made. A media link becomes it later,
        // with its 'I' message.
        if (!media) sim.make_active(link, true);
        sim.log.note(media ? "pbxsim: media link connected" : "pbxsim: raw link connected");
        accept_loop<Acceptor, Socket>(sim, acc, media);
    });
}

void Simulator::Impl::accept_media() { accept_loop<tcp::acceptor, tcp::socket>(*this, *media_acceptor, true); }
void Simulator::Impl::accept_raw_tcp() { accept_loop<tcp::acceptor, tcp::socket>(*this, *raw_tcp_acceptor, false); }
void Simulator::Impl::accept_raw_unix() {
    accept_loop<unix_socket::acceptor, unix_socket::socket>(*this, *raw_unix_acceptor, false);
}

namespace {
// Serves one client of the control socket: reads a line, executes it as a script and writes the
// result. The next line is read only after the answer is out, so lines sent ahead wait in buf_ and
// run in order. The session lives as long as one of its handlers is pending.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    ControlSession(Simulator::Impl& sim, unix_socket::socket s)
        : sim_(sim), sp_(std::make_shared<unix_socket::socket>(std::move(s))), s_(*sp_) {}
    void start() {
        std::erase_if(sim_.control_sockets, [](const auto& w) { return w.expired(); });
        // Lets stop() close the socket, which ends the pending read and with it the session.
        sim_.control_sockets.push_back(sp_);
        read();
    }

private:
    void read() {
        asio::async_read_until(s_, buf_, '\n',
                               [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                                   if (ec) return;
                                   std::istream in(&self->buf_);
                                   std::string line;
                                   std::getline(in, line);
                                   // Shared so that the text outlives this handler and is still
                                   // there while it is being written. An answer can span several
                                   // lines; its last one is `ok` or begins with `error:`.
                                   auto out = std::make_shared<std::string>(self->sim_.execute(line) + "\n");
                                   asio::async_write(self->s_, asio::buffer(*out),
                                                     [self, out](const boost::system::error_code& e2, std::size_t) {
                                                         if (!e2) self->read();
                                                     });
                               });
    }
    Simulator::Impl& sim_;
    std::shared_ptr<unix_socket::socket> sp_;
    unix_socket::socket& s_;
    asio::streambuf buf_{65536};  // a longer line ends the connection
};
}  // namespace

void Simulator::Impl::accept_control() {
    control_acceptor->async_accept([this](const boost::system::error_code& ec, unix_socket::socket s) {
        if (ec) return;
        std::make_shared<ControlSession>(*this, std::move(s))->start();
        accept_control();
    });
}

bool Simulator::Impl::open_pty(std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = "cannot open a pseudo-terminal";
        if (master >= 0) ::close(master);
        return false;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        error = "cannot name the pseudo-terminal";
        return false;
    }
    pty_path = name;
    // Hold the terminal side open ourselves, in raw mode, so that a client
    // closing it does not end the line.
    pty_slave_fd = ::open(name, O_RDWR | O_NOCTTY);
    if (pty_slave_fd >= 0) {
        // Raw mode stops the terminal layer from echoing, translating line ends or acting on
        // control characters, any of which would damage binary frames.
        termios t{};
        if (::tcgetattr(pty_slave_fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(pty_slave_fd, TCSANOW, &t);
        }
    }
    if (!opts.pty_link.empty()) {
        remove_stale(opts.pty_link, false);
        if (::symlink(name, opts.pty_link.c_str()) != 0) {
            error = "cannot create the link " + opts.pty_link;
            ::close(master);
            return false;
        }
        // Tells stop() that the link at this path is ours to remove.
        pty_link_made = true;
    }
    // The descriptor object owns the master side from here on and closes it with the link.
    auto link = std::make_shared<StreamLink<asio::posix::stream_descriptor>>(
        *this, asio::posix::stream_descriptor(io, master), false);
    // Has two effects: a read error is retried instead of ending the link, and `hangup` leaves it
    // open and silences it.
    link->closable_ = false;
    pty_link = link;
    links.push_back(link);
    link->start();
    // The terminal is a line from the start.
    if (!active.lock()) make_active(link, true);
    return true;
}

// ---------------------------------------------------------------------------
// Commands

std::string Simulator::Impl::execute(const std::string& script) {
    // Runs statements in order and stops at the first mistake, keeping the output so far; what
    // earlier statements did is not undone. `echo a; foo; echo b` answers `a` and then `error:
    // unknown command foo (in: foo)`, and the last echo does not run.
    std::string out;
    for (const std::string& st : split_statements(script)) {
        try {
            std::string r = execute_one(split_words(st));
            if (!r.empty()) out += r + "\n";
        } catch (const ScriptError& e) {
            return out + "error: " + e.what() + " (in: " + st + ")";
        }
    }
    return out + "ok";
}

std::string Simulator::Impl::execute_one(const std::vector<std::string>& w) {
    if (w.empty()) return {};
    const std::string& cmd = w[0];
    // Fills the fields that all rules share; commands with extra arguments set the rest before
    // adding the rule.
    auto rule = [&](Rule::What what, long remaining, int opcode) {
        Rule r;
        r.what = what;
        r.remaining = static_cast<int>(remaining);
        r.opcode = opcode;
        return r;
    };
    // -1 stands for no opcode given. As the opcode follows the count, a script that names one has
    // to write the count as well, as in `drop 1 5`.
    auto opt_opcode = [&](std::size_t i) -> int { return i < w.size() ? need_byte(w, i, "opcode") : -1; };

    if (cmd == "busy") {
        model.add_rule(rule(Rule::Busy, opt_int(w, 1, 1, "count"), op::kVersion));
    } else if (cmd == "refuse") {
        model.add_rule(rule(Rule::Refuse, opt_int(w, 1, 1, "count"), op::kVersion));
    } else if (cmd == "deny") {
        // The reason is the first argument and the count the second, so the count can be left out.
        Rule r = rule(Rule::Deny, opt_int(w, 2, 1, "count"), op::kVersion);
        r.reason = need_byte(w, 1, "reason");
        model.add_rule(r);
    } else if (cmd == "drop") {
        model.add_rule(rule(Rule::Drop, opt_int(w, 1, 1, "count"), opt_opcode(2)));
    } else if (cmd == "corrupt") {
        model.add_rule(rule(Rule::Corrupt, opt_int(w, 1, 1, "count"), opt_opcode(2)));
    } else if (cmd == "delay") {
        Rule r = rule(Rule::Delay, opt_int(w, 2, 1, "count"), opt_opcode(3));
        r.delay_ms = static_cast<int>(need_int(w, 1, "milliseconds"));
        model.add_rule(r);
    } else if (cmd == "answer") {
        // answer REQUEST_OPCODE ANSWER_OPCODE VALUE [HEX] [COUNT]
        Rule r = rule(Rule::Answer, opt_int(w, 5, 1, "count"), need_byte(w, 1, "request opcode"));
        r.answer_opcode = need_byte(w, 2, "answer opcode");
        r.answer_value = need_byte(w, 3, "value");
        r.data = need_hex(w, 4);
        model.add_rule(r);
    } else if (cmd == "on") {
        // on OPCODE [COUNT] COMMAND...
        const int opcode = need_byte(w, 1, "opcode");
        std::size_t at = 2;
        long count = 1, v;
        // The third word is a count only if a command follows it. `on 5 2 drop` means twice
        // `drop`, while `on 5 drop 2` means once `drop 2`, because `drop` is no number.
        if (w.size() > 3 && (parse_int(w[2], v) || w[2] == "always")) {
            count = w[2] == "always" ? -1 : v;
            at = 3;
        }
        if (at >= w.size()) throw ScriptError("on: no command");
        Rule r = rule(Rule::On, count, opcode);
        r.command = join(w, at);
        model.add_rule(r);
    } else if (cmd == "after") {
        const long ms = need_int(w, 1, "milliseconds");
        if (w.size() < 3) throw ScriptError("after: no command");
        // The command returns at once. Whatever the delayed script answers, errors included, goes
        // to the log, since nobody is waiting for it.
        auto t = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(ms));
        track(t);
        t->async_wait([this, t, c = join(w, 2)](const boost::system::error_code& ec) {
            if (ec) return;
            log.note("pbxsim: delayed command: " + c + " -> " + execute(c));
        });
    } else if (cmd == "cti") {
        // cti VALUE HEX: a CTI frame as given.
        send_unsolicited(model.cti_frame(need_byte(w, 1, "value"), need_hex(w, 2)));
    } else if (cmd == "cti-record") {
        // cti-record KIND I1 I2 I3: one CTI record in a frame.
        if (w.size() < 5 || w[1].size() != 1) throw ScriptError("cti-record KIND I1 I2 I3");
        send_unsolicited(model.cti_frame(1, PbxModel::cti_record(w[1][0], w[2], w[3], w[4])));
    } else if (cmd == "config-change") {
        send_unsolicited(model.unnumbered_frame(op::kConfigChange, 1, Bytes{0x00}));
    } else if (cmd == "w") {
        send_unsolicited(model.unnumbered_frame(op::kKeepAlive, 1, Bytes{0x00, 0x00}));
    } else if (cmd == "x") {
        Bytes d = need_hex(w, 1);
        if (d.empty()) d = {0x00};
        send_unsolicited(model.unnumbered_frame(op::kX, 1, d));
    } else if (cmd == "frame") {
        // frame BLOCK OPCODE VALUE [HEX] [bad]: any frame, for tests of the receiver.
        const std::uint8_t block = need_byte(w, 1, "block");
        // The flag is the sixth word, so the hex data must be written out to use it.
        const bool bad = w.size() > 5 && w[5] == "bad";
        send_unsolicited(build_frame(block, need_byte(w, 2, "opcode"), need_byte(w, 3, "value"), need_hex(w, 4), bad));
    } else if (cmd == "message") {
        // message TYPE [HEX]: a link message of the media transport's own,
        // such as 'D' when the line to the PBX drops.
        if (w.size() < 2 || w[1].size() != 1) throw ScriptError("message TYPE [HEX]");
        auto l = active.lock();
        if (!l || !l->is_open() || !l->media()) throw ScriptError("no media link open");
        l->send_message(w[1][0], need_hex(w, 2));
    } else if (cmd == "garbage") {
        Bytes g;
        if (w.size() > 1 && w[1] == "random") {
            const long n = need_int(w, 2, "count");
            std::uniform_int_distribution<int> d(0, 255);
            for (long i = 0; i < n; ++i) g.push_back(static_cast<std::uint8_t>(d(rng)));
        } else {
            g = need_hex(w, 1);
        }
        send_unsolicited(g);
    } else if (cmd == "hangup") {
        // Line loss: socket links are closed, the pty goes quiet for a while.
        const long quiet = opt_int(w, 1, 2000, "milliseconds");
        // close() is called directly and not through closed(), so the line state has to be set by
        // hand below.
        for (auto& wl : links)
            if (auto l = wl.lock(); l && l->is_open() && l->closable()) l->close();
        set_line_open(false);
        if (pty_link) {
            line_down = true;
            // A second `hangup` replaces the timer. Destroying the old one cancels its wait, its
            // handler sees an error and leaves line_down alone, and the quiet time starts afresh.
            line_timer = std::make_unique<asio::steady_timer>(io, std::chrono::milliseconds(quiet));
            line_timer->async_wait([this](const boost::system::error_code& ec) {
                if (!ec) line_down = false;
            });
        }
    } else if (cmd == "line") {
        if (w.size() < 2 || (w[1] != "up" && w[1] != "down")) throw ScriptError("line up|down");
        line_down = w[1] == "down";
    } else if (cmd == "open-error" || cmd == "connect-error" || cmd == "command-error") {
        // The arguments are the two cause bytes and then the count: `open-error 3 7 2` answers the
        // next two valid 'I' messages with 'E' 3 7, after which opening works again.
        Causes& c = cmd == "open-error" ? open_error : cmd == "connect-error" ? connect_error : command_error;
        c.c1 = w.size() > 1 ? need_byte(w, 1, "cause") : 0;
        c.c2 = w.size() > 2 ? need_byte(w, 2, "cause") : 0;
        c.remaining = static_cast<int>(opt_int(w, 3, 1, "count"));
    } else if (cmd == "set") {
        return set_option(w);
    } else if (cmd == "element") {
        // element MODULE ELEMENT INDEX HEX
        const long idx = need_int(w, 3, "index");
        // Tested before the cast to 16 bits, where 65536 would turn into index 0 and overwrite
        // another element.
        if (idx < 0 || idx > 0xFFFF) throw ScriptError("index out of range");
        model.table().set(need_byte(w, 1, "module"), need_byte(w, 2, "element"), static_cast<std::uint16_t>(idx),
                          need_hex(w, 4));
    } else if (cmd == "get") {
        const long idx = need_int(w, 3, "index");
        const Bytes* b = model.table().find(need_byte(w, 1, "module"), need_byte(w, 2, "element"),
                                            static_cast<std::uint16_t>(idx & 0xFFFF));
        if (!b) throw ScriptError("no such element");
        return to_hex(*b);
    } else if (cmd == "elements") {
        // One line per element: MODULE ELEMENT INDEX HEX (decimal numbers).
        std::string out;
        for (const auto& [key, bytes] : model.table().elements) {
            out += std::to_string(key.module) + ' ' + std::to_string(key.element) + ' ' + std::to_string(key.index) +
                ' ' + to_hex(bytes) + '\n';
        }
        // execute() adds a line end to each result, so the last one here would leave an empty
        // line.
        if (!out.empty()) out.pop_back();
        return out;
    } else if (cmd == "load" || cmd == "save") {
        if (w.size() < 2) throw ScriptError(cmd + " PATH");
        std::string err;
        if (cmd == "load") {
            // Loading into a separate table means that a file that cannot be read leaves the
            // model's present elements in place.
            ElementTable t;
            if (!read_pool_file(w[1], t, err)) throw ScriptError(err);
            model.load(std::move(t));
        } else {
            // Works on a copy and takes the identity from the config, because `set` changes it
            // there and not in the table.
            ElementTable t = model.table();
            t.model_code = model.config().model_code;
            t.version = model.config().pool_version;
            t.sub_revision = model.config().sub_revision;
            t.module_codes = model.config().module_codes;
            if (!write_pool_file(w[1], t, err)) throw ScriptError(err);
        }
    } else if (cmd == "bill") {
        // bill ID NUMBER DURATION UNITS [in|out] [USER]
        CallRecord r;
        // Keeps the low 13 bits, so an id of 8193 is stored as 1.
        r.id = static_cast<std::uint16_t>(need_int(w, 1, "id") & 0x1FFF);
        if (w.size() < 3) throw ScriptError("bill ID NUMBER DURATION UNITS [in|out] [USER]");
        r.number = w[2];
        r.duration = static_cast<std::uint32_t>(need_int(w, 3, "duration"));
        r.units = static_cast<std::uint32_t>(need_int(w, 4, "units"));
        r.incoming = w.size() > 5 && w[5] == "in";
        r.user = w.size() > 6 ? need_byte(w, 6, "user") : 0;
        // Unix time less a fixed offset; `caller` subtracts the same one, which keeps both kinds
        // of record on one time scale.
        r.time = static_cast<std::uint32_t>(std::time(nullptr) - 820454400);
        model.call_records().push_back(r);
    } else if (cmd == "caller") {
        // caller NUMBER LINE PORT[,PORT...]
        if (w.size() < 4) throw ScriptError("caller NUMBER LINE PORTS");
        CallerEntry e{w[1], w[2], static_cast<std::uint32_t>(std::time(nullptr) - 820454400), {}};
        std::string ports = w[3];
        for (std::size_t p = 0; p < ports.size();) {
            const std::size_t c = ports.find(',', p);
            long v;
            // For the last port c is npos and the count becomes huge, which substr cuts to the
            // rest of the text. `3,4` gives 3 and 4, and a gap as in `3,,4` fails because
            // parse_int rejects an empty word.
            if (!parse_int(ports.substr(p, c - p), v) || v < 0 || v > 111) throw ScriptError("bad port list");
            e.ports.push_back(static_cast<int>(v));
            p = c == std::string::npos ? ports.size() : c + 1;
        }
        // Added only once the whole port list has been accepted, so a bad list leaves no partial
        // entry.
        model.callers().push_back(e);
    } else if (cmd == "clear") {
        const std::string what = w.size() > 1 ? w[1] : "";
        if (what == "rules") model.clear_rules();
        else if (what == "log") log.clear();
        else if (what == "bills") model.call_records().clear();
        else if (what == "callers") model.callers().clear();
        else throw ScriptError("clear rules|log|bills|callers");
    } else if (cmd == "log") {
        std::string out;
        for (const auto& e : log.snapshot()) out += (out.empty() ? "" : "\n") + e.to_string();
        return out;
    } else if (cmd == "status") {
        char buf[160];
        // The size limit cuts off an overlong model code or whatever follows it instead of writing
        // past buf.
        std::snprintf(buf, sizeof buf, "model=%s version=%d line=%s protocol2=%d next_block=%d rate=%ld",
                      model.config().model_code.c_str(), model.config().pool_version, active.lock() ? "open" : "none",
                      model.protocol2() ? 1 : 0, model.next_block(), rate.load());
        return buf;
    } else if (cmd == "echo") {
        return join(w, 1);
    } else {
        throw ScriptError("unknown command " + cmd);
    }
    return {};
}

std::string Simulator::Impl::set_option(const std::vector<std::string>& w) {
    if (w.size() < 3) throw ScriptError("set KEY VALUE");
    const std::string& k = w[1];
    // A reference, so changes apply to the running model. The exceptions are `rate` and `cut`,
    // which belong to the simulator's links. For `access` and `modules` the word `none` means
    // empty.
    ModelConfig& c = model.config();
    if (k == "model") c.model_code = w[2];
    else if (k == "version") c.pool_version = static_cast<int>(need_int(w, 2, "version"));
    else if (k == "subrev") c.sub_revision = static_cast<int>(need_int(w, 2, "sub-revision"));
    else if (k == "protocol") c.protocol_version = static_cast<int>(need_int(w, 2, "protocol version"));
    else if (k == "protocol2") c.offer_protocol2 = need_bool(w, 2);
    else if (k == "speed-switch") c.speed_switch = need_bool(w, 2);
    else if (k == "always-on") c.always_on = need_bool(w, 2);
    else if (k == "changed") c.changed = need_bool(w, 2);
    else if (k == "log-query") c.log_query = need_bool(w, 2);
    else if (k == "access") c.access_code = w[2] == "none" ? "" : w[2];
    else if (k == "code2") c.code2 = w[2];
    else if (k == "keywords") c.extra_keywords = join(w, 2);
    else if (k == "ring") {
        // The one setting that takes two values, the level and then its maximum.
        c.ring_fill_level = static_cast<int>(need_int(w, 2, "fill level"));
        c.ring_fill_max = static_cast<int>(need_int(w, 3, "fill maximum"));
    } else if (k == "modules") {
        c.module_codes.clear();
        if (w[2] != "none") {
            const std::string& s = w[2];
            for (std::size_t p = 0; p < s.size();) {
                const std::size_t q = s.find(',', p);
                long v;
                if (!parse_int(s.substr(p, q - p), v) || v < 0 || v > 0xFFFF) throw ScriptError("bad module list");
                c.module_codes.push_back(static_cast<std::uint16_t>(v));
                p = q == std::string::npos ? s.size() : q + 1;
            }
        }
    } else if (k == "rate") rate.store(need_int(w, 2, "bits per second"));
    else if (k == "cut") opts.cut = static_cast<std::size_t>(need_int(w, 2, "bytes"));
    else if (k == "answer-bytes") c.max_answer_bytes = static_cast<std::size_t>(std::max(16L, need_int(w, 2, "bytes")));
    else throw ScriptError("unknown setting " + k);
    return {};
}

// ---------------------------------------------------------------------------
// Simulator

Simulator::Simulator(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Covers callers who did not stop it themselves; destroying a std::thread that is still joinable
// would end the program.
Simulator::~Simulator() { stop(); }

// Sets up all listeners and the pseudo-terminal before the thread exists, so none of this needs
// handing over. On failure it returns false with the reason in error; what was already opened is
// released by stop().
bool Simulator::start(std::string& error) {
    Impl& s = *impl_;
    try {
        // Listeners on the loopback address only: the simulated PBX is for this machine.
        auto listen_tcp = [&s](int port) {
            auto acc = std::make_unique<tcp::acceptor>(s.io);
            const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
            acc->open(ep.protocol());
            // Allows a restart on the same port while connections of an earlier run are still in
            // TIME_WAIT.
            acc->set_option(tcp::acceptor::reuse_address(true));
            acc->bind(ep);
            acc->listen(5);
            return acc;
        };
        if (s.opts.media) {
            // A negative media_port selects port_base + 1, and 0 lets the system choose. The port
            // is therefore read back from the socket afterwards, so that media_port() reports the
            // real one.
            s.media_acceptor = listen_tcp(s.opts.media_port >= 0 ? s.opts.media_port : s.opts.port_base + 1);
            s.media_port = s.media_acceptor->local_endpoint().port();
            s.accept_media();
        }
        // Here a negative port means no such listener, and 0 again leaves the choice to the
        // system.
        if (s.opts.raw_tcp_port >= 0) {
            s.raw_tcp_acceptor = listen_tcp(s.opts.raw_tcp_port);
            s.raw_tcp_port = s.raw_tcp_acceptor->local_endpoint().port();
            s.accept_raw_tcp();
        }
        if (!s.opts.raw_unix.empty()) {
            // Binding a Unix socket fails if its path already exists, even when no process is
            // listening there any more.
            remove_stale(s.opts.raw_unix, true);
            s.raw_unix_acceptor = std::make_unique<unix_socket::acceptor>(s.io, unix_socket::endpoint(s.opts.raw_unix));
            s.accept_raw_unix();
        }
        if (!s.opts.control.empty()) {
            remove_stale(s.opts.control, true);
            s.control_acceptor = std::make_unique<unix_socket::acceptor>(s.io, unix_socket::endpoint(s.opts.control));
            s.accept_control();
        }
    } catch (const boost::system::system_error& e) {
        error = e.what();
        return false;
    }
    if (s.opts.pty && !s.open_pty(error)) return false;
    s.work.emplace(s.io.get_executor());
    // Taken before the thread starts, so that stop() has a valid future however early it is called
    // afterwards.
    s.done = s.done_promise.get_future();
    s.thread = std::thread([&s] {
        // The line's thread answers at once, as a PBX's link does.
        smt_os_thread_short_slices();
        s.io.run();
        s.done_promise.set_value();
    });
    s.thread_id = s.thread.get_id();
    return true;
}

// Has to be called from a thread other than the simulator's own, because it joins that one.
void Simulator::stop() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.state_mu);
        // Makes later calls do nothing, among them the destructor's after an explicit stop.
        // running() is false from here on.
        if (s.stopped) return;
        s.stopped = true;
    }
    // Closing makes the pending handlers finish with errors, which is what lets io.run() come to
    // its end. It runs on the io_context's thread because links and timers have no locks.
    auto close_all = [&s] {
        boost::system::error_code ec;
        if (s.media_acceptor) s.media_acceptor->close(ec);
        if (s.raw_tcp_acceptor) s.raw_tcp_acceptor->close(ec);
        if (s.raw_unix_acceptor) s.raw_unix_acceptor->close(ec);
        if (s.control_acceptor) s.control_acceptor->close(ec);
        for (auto& wl : s.links)
            if (auto l = wl.lock()) l->close();
        s.links.clear();
        s.pty_link.reset();
        for (auto& wc : s.control_sockets)
            if (auto c = wc.lock()) c->close(ec);
        s.control_sockets.clear();
        for (auto& wt : s.timers)
            if (auto t = wt.lock()) t->cancel();
        s.timers.clear();
        if (s.line_timer) s.line_timer->cancel();
    };
    if (s.thread.joinable()) {
        // Posted before the guard is released. The other way round, run() could return for lack of
        // work and close_all would never be executed.
        asio::post(s.io, close_all);
        s.work.reset();
        // Whatever is still pending after a second is abandoned.
        if (s.done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) s.io.stop();
        s.thread.join();
    } else {
        // start() failed or was never called, so no other thread uses these objects and they can
        // be closed right here.
        close_all();
    }
    // Done after the join, when the sockets are no longer in use. The acceptor pointer is set only
    // after its constructor has bound the path, so it tells whether there is a socket file of ours
    // to remove.
    if (s.raw_unix_acceptor) remove_stale(s.opts.raw_unix, true);
    if (s.control_acceptor) remove_stale(s.opts.control, true);
    if (s.pty_link_made) remove_stale(s.opts.pty_link, false);
    if (s.pty_slave_fd >= 0) {
        ::close(s.pty_slave_fd);
        s.pty_slave_fd = -1;
    }
}

bool Simulator::running() const {
    std::lock_guard lock(impl_->state_mu);
    return impl_->thread.joinable() && !impl_->stopped;
}

int Simulator::media_port() const { return impl_->media_port.load(); }
int Simulator::raw_tcp_port() const { return impl_->raw_tcp_port.load(); }
std::string Simulator::pty_path() const { return impl_->pty_path; }
FrameLog& Simulator::log() { return impl_->log; }
long Simulator::rate() const { return impl_->rate.load(); }

std::string Simulator::command(const std::string& script) {
    Impl& s = *impl_;
    // Runs the script directly in two cases: when the simulator is not running, since nothing
    // would carry out posted work, and when already on its thread, where waiting for the future
    // would block the very thread that has to fulfil it.
    if (!running() || std::this_thread::get_id() == s.thread_id) return s.execute(script);
    std::promise<std::string> p;
    auto f = p.get_future();
    // Capturing by reference works because this call does not return before the script has
    // finished and set the promise.
    asio::post(s.io, [&] { p.set_value(s.execute(script)); });
    return f.get();
}

void Simulator::with_model(const std::function<void(PbxModel&)>& fn) {
    Impl& s = *impl_;
    // The same choice between direct and posted as in command(). On the simulator's thread fn
    // holds up all links and timers until it returns, so it should be short.
    if (!running() || std::this_thread::get_id() == s.thread_id) {
        fn(s.model);
        return;
    }
    std::promise<void> p;
    auto f = p.get_future();
    asio::post(s.io, [&] {
        fn(s.model);
        p.set_value();
    });
    f.get();
}

bool Simulator::wait_line(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->state_mu);
    // The predicate returns at once if the line is already open and ignores spurious wakeups; on a
    // timeout the result is the state at that moment. Not for use on the simulator's own thread,
    // which would have to open the line while it waits here.
    return impl_->state_cv.wait_for(lock, timeout, [this] { return impl_->line_open; });
}

}  // namespace pbxsim
