// The simulated PBX with its front ends: the media link (where the media
// transport stands), raw PBX frames over a TCP or Unix socket or a
// pseudo-terminal, and a control socket for script commands. Runs its own
// I/O thread; every public function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "tools/pbxsim/model.h"

namespace pbxsim {

struct SimOptions {
    int port_base = 5000;
    int media_port = -1;      // -1: port base + 1; 0: any free port
    bool media = true;        // offer the media link front end
    int raw_tcp_port = -1;    // -1: none; 0: any free port
    std::string raw_unix;     // Unix socket path for raw frames; empty: none
    bool pty = false;         // raw frames over a pseudo-terminal
    std::string pty_link;     // symbolic link to the terminal's device; empty: none
    std::string control;      // Unix socket path for script commands; empty: none
    long rate_bps = 0;        // line speed in bit/s (10 bits a byte); 0: no limit
    std::size_t cut = 0;      // at most this many bytes per 'R' message; 0: no cut
    bool cut_random = false;  // cut at random points of 1..cut bytes
    unsigned seed = 1;        // seed of the random cuts and random garbage
};

class Simulator {
public:
    explicit Simulator(SimOptions options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the front ends and starts the I/O thread.
    bool start(std::string& error);
    // Closes every front end and link, removes socket files and links.
    void stop();

    int media_port() const;
    int raw_tcp_port() const;
    std::string pty_path() const;

    // Runs script commands (lines, or statements separated by ';'). Returns
    // the commands' output; its last line is "ok" or "error: ...".
    std::string command(const std::string& script);
    // Runs fn on the model in the I/O thread and waits for it.
    void with_model(const std::function<void(PbxModel&)>& fn);

    FrameLog& log();
    // Waits until a line is open (the media link received 'I', or a raw
    // connection came in).
    bool wait_line(std::chrono::milliseconds timeout);
    long rate() const;

    struct Impl;

private:
    bool running() const;
    std::unique_ptr<Impl> impl_;
};

// Splits a script into statements: at ';' and line ends, outside of double
// quotes and braces.
std::vector<std::string> split_statements(const std::string& script);
// Splits one statement into words; "..." and {...} are single words (without
// their quotes or braces).
std::vector<std::string> split_words(const std::string& statement);

}  // namespace pbxsim
