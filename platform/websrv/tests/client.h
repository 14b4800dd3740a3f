// Test clients of the web server: an in-process Beast client with time-outs
// on every wait, curl runs, and a temporary folder tree. The client's code is
// compiled once, in support/client.cpp (the library websrv_testclient), so
// that the programs including this header do not instantiate Beast's reading
// and writing again.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace wstest {

namespace http = boost::beast::http;

struct Reply {
    bool ok = false;  // a complete response was read
    int status = 0;
    std::string body;
    http::response<http::string_body> msg;
    std::string error;
};

// One client connection (several requests may follow on it).
class Client {
public:
    explicit Client(uint16_t port, const std::string &source = "");
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connect();
    // Sends raw bytes.
    bool send(const std::string &raw);
    // Reads one response (HEAD responses: pass head = true).
    Reply read(bool head = false);
    Reply request(http::request<http::string_body> req);
    Reply get(const std::string &target, const std::string &extra_name = "", const std::string &extra_value = "");
    // True when the server closed the connection (read gives EOF in time).
    bool closed_by_peer();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A TCP port that was free a moment ago (for servers that add an offset).
uint16_t free_port();

// One GET on a new connection.
Reply get_once(uint16_t port, const std::string &target, const std::string &source = "");

// Runs a shell command with a time-out; returns its standard output and
// sets *status to its exit status.
std::string run_command(const std::string &cmd, int *status = nullptr);

// A fresh temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    void write(const std::string &rel, const std::string &content) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::string &path);

}  // namespace wstest
