// A small blocking client for the front-end tests: it plays the server's end
// of the media link (or a link driver on a raw link) with time-outs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "tools/pbxsim/codec.h"

namespace pbxsim::testing {

class FdClient {
public:
    FdClient() = default;
    explicit FdClient(int fd) : fd_(fd) {}
    ~FdClient() { close(); }
    FdClient(const FdClient&) = delete;
    FdClient& operator=(const FdClient&) = delete;

    bool connect_tcp(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool connect_unix(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool open_path(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        return fd_ >= 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    bool write_all(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads what arrives within the time-out; empty on time-out, nullopt on
    // end of stream or error.
    std::optional<Bytes> read_some(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r == 0) return Bytes{};
        if (r < 0) return std::nullopt;
        std::uint8_t buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        return Bytes(buf, buf + n);
    }
    // True when the peer closed the stream within the time-out.
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto b = read_some(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            if (!b) return true;
        }
        return false;
    }

protected:
    // Waits for the next frame of the cutter; fill() brings more bytes into it
    // (false: nothing more came in time).
    template <class Fill>
    static std::optional<Frame> next_frame(FrameCutter& frames, std::chrono::milliseconds timeout, Fill fill) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto f = frames.next()) return f;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(left)) return std::nullopt;
        }
    }

private:
    int fd_ = -1;
};

// The server's end of the media link.
class MediaClient : public FdClient {
public:
    bool send(char type, const Bytes& payload = {}) { return write_all(encode_message(type, payload)); }
    bool send_text(char type, const std::string& text) { return write_all(encode_message(type, text)); }
    bool send_frame(std::uint8_t block, std::uint8_t opcode, std::uint8_t value, const Bytes& data) {
        return send('W', build_frame(block, opcode, value, data));
    }
    std::optional<LinkMessage> message(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto m = cut_.next()) {
                if (m->type == 'R') {
                    r_messages++;
                    frames_.feed(m->payload);
                }
                return m;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto b = read_some(left);
            if (!b || b->empty()) return std::nullopt;
            cut_.feed(*b);
        }
    }
    // The next message that is not 'R' (the 'R' bytes go to the frame cutter).
    std::optional<LinkMessage> reply(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto m =
                message(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            if (!m) return std::nullopt;
            if (m->type != 'R') return m;
        }
        return std::nullopt;
    }
    std::optional<Frame> frame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return next_frame(frames_, timeout,
                          [this](std::chrono::milliseconds left) { return message(left).has_value(); });
    }
    // Opens the line ('I' answered 'O') and asks the version; the answer frame.
    std::optional<Frame> open_and_ask_version(const Bytes& request) {
        if (!send_text('I', "serial,a,COM1:")) return std::nullopt;
        auto r = reply();
        if (!r || r->type != 'O' || !send_frame(20, 0x20, 1, request)) return std::nullopt;
        return frame();
    }
    int r_messages = 0;

private:
    MessageCutter cut_;
    FrameCutter frames_;
};

// A driver's end of a raw link: frames as they are.
class RawClient : public FdClient {
public:
    using FdClient::FdClient;
    std::optional<Frame> frame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return next_frame(frames_, timeout, [this](std::chrono::milliseconds left) {
            auto b = read_some(left);
            if (!b || b->empty()) return false;
            frames_.feed(*b);
            return true;
        });
    }

private:
    FrameCutter frames_;
};

}  // namespace pbxsim::testing
