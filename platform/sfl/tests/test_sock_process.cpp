/*
 * Runs the socket, address mask, process and processor count functions against the real system.
 * The socket tests hold both ends in one process on loopback, mostly on ports the system picks,
 * and wait for a socket to become readable before they accept or read. The process tests start
 * real programs, wait for them or terminate them, check the outcome and release the process; where
 * output matters, it goes to a file in a temporary folder that is read after the child has ended.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sfl/sfl_process.h"
#include "platform/sfl/sfl_sock.h"
#include "test_helpers.h"

namespace {

// Reads until `count` bytes arrived or the wait runs out.
std::string read_bytes(sfl_sock sock, std::size_t count) {
    std::string got;
    char buffer[256];
    // The 5 seconds start anew in each round, so they limit a silence and not the whole transfer.
    // The last read may bring more than `count` bytes, since it asks for a full buffer.
    while (got.size() < count && sfl_sock_wait_readable(sock, 5000)) {
        long n = sfl_sock_read(sock, buffer, sizeof buffer);
        // Zero means the peer closed and a negative number an error; either way the caller gets
        // what arrived so far.
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

sfl_sock accept_with_wait(sfl_sock listener) {
    // Accept does not block on these listeners, so without the wait it could run before the
    // connection is there. A timeout gives the same SFL_NO_SOCKET as a failed accept.
    if (!sfl_sock_wait_readable(listener, 5000)) return SFL_NO_SOCKET;
    return sfl_sock_accept(listener);
}

}  // namespace

TEST(SflSock, ListenConnectAcceptSendOnLoopback) {
    // Port "0" lets the system choose a free port, which is read back below, so the test never
    // collides with a running service.
    sfl_sock listener = sfl_sock_listen_tcp("0", 5, "127.0.0.1");
    ASSERT_NE(listener, SFL_NO_SOCKET) << sfl_sock_error_text();
    int port = sfl_sock_local_port(listener);
    ASSERT_GT(port, 0);
    // Nobody is calling yet: a non-blocking accept gives no socket.
    EXPECT_EQ(sfl_sock_accept(listener), SFL_NO_SOCKET);

    sfl_sock client = sfl_sock_connect("127.0.0.1", std::to_string(port), "tcp", 2, 10);
    ASSERT_NE(client, SFL_NO_SOCKET) << sfl_sock_error_text();
    EXPECT_TRUE(sfl_sock_set_nodelay(client));
    // One thread can do both ends: the system completes the connection in the listener's queue, so
    // connect does not need the accept to have happened.
    sfl_sock server = accept_with_wait(listener);
    ASSERT_NE(server, SFL_NO_SOCKET);
    EXPECT_EQ(sfl_sock_peer_ip(server), "127.0.0.1");
    EXPECT_EQ(sfl_sock_local_ip(server), "127.0.0.1");
    EXPECT_TRUE(sfl_sock_is_open(server));

    EXPECT_EQ(sfl_sock_send(client, std::string_view("shutdown")), 8);
    EXPECT_EQ(read_bytes(server, 8), "shutdown");
    // A large block goes through whole although the socket is non-blocking.
    std::string big(2 * 1024 * 1024, 'x');
    long sent = 0;
    std::string received;
    // The reader must run while the block is sent: 2 MiB can be more than the socket buffers hold,
    // and the send would then have nobody to make room. `received` may be read only after the
    // join.
    std::thread reader([&] { received = read_bytes(server, big.size()); });
    sent = sfl_sock_send(client, big);
    reader.join();
    EXPECT_EQ(sent, static_cast<long>(big.size()));
    EXPECT_EQ(received.size(), big.size());

    EXPECT_EQ(sfl_sock_close(client), 0);
    char byte;
    // A close by the peer also makes the socket readable; the read then gives 0 instead of data.
    ASSERT_TRUE(sfl_sock_wait_readable(server, 5000));
    EXPECT_EQ(sfl_sock_read(server, &byte, 1), 0);  // peer closed
    sfl_sock_close(server);
    sfl_sock_close(listener);
    // SFL_NO_SOCKET counts as not open, and closing it is a harmless success, so cleanup code need
    // not test for it.
    EXPECT_FALSE(sfl_sock_is_open(SFL_NO_SOCKET));
    EXPECT_EQ(sfl_sock_close(SFL_NO_SOCKET), 0);
}

TEST(SflSock, PortBaseIsAddedToListeningPorts) {
    // Find a free port, then listen on it again through the port base.
    sfl_sock probe = sfl_sock_listen_tcp("0", 5, "127.0.0.1");
    ASSERT_NE(probe, SFL_NO_SOCKET);
    int free_port = sfl_sock_local_port(probe);
    sfl_sock_close(probe);
    // The listener asks for port 81 and must end up on the free port. With free port 40081 the
    // base is 40000, and 40000 + 81 gives 40081 again.
    int base = free_port - 81;
    ASSERT_GT(base, 0);
    sfl_sock_set_port_base(base);
    sfl_sock listener = sfl_sock_listen_tcp("81", 5, "127.0.0.1");
    // The base outlives the call that set it, so it goes back to 0 before the assertion, which
    // could leave the test early and shift the ports of later tests.
    sfl_sock_set_port_base(0);
    ASSERT_NE(listener, SFL_NO_SOCKET) << sfl_sock_error_text();
    EXPECT_EQ(sfl_sock_local_port(listener), free_port);
    sfl_sock_close(listener);
}

TEST(SflSock, ConnectFailureTellsWhy) {
    sfl_sock probe = sfl_sock_listen_tcp("0", 5, "127.0.0.1");
    int port = sfl_sock_local_port(probe);
    // The port was free a moment ago and has no listener now, so the connect is refused at once
    // rather than timing out.
    sfl_sock_close(probe);  // nobody listens there now
    EXPECT_EQ(sfl_sock_connect("127.0.0.1", std::to_string(port), "tcp", 3, 1), SFL_NO_SOCKET);
    EXPECT_FALSE(sfl_sock_error_text().empty());
    EXPECT_EQ(sfl_sock_connect("127.0.0.1", "not-a-service-name", "tcp"), SFL_NO_SOCKET);
    // 70000 lies above 65535, the highest port number.
    EXPECT_EQ(sfl_sock_listen_tcp("70000"), SFL_NO_SOCKET);
}

TEST(SflSock, UdpDatagramsCarryTheSender) {
    sfl_sock receiver = sfl_sock_listen_udp("0", "127.0.0.1");
    ASSERT_NE(receiver, SFL_NO_SOCKET);
    // The sender is bound to loopback as well, so the address the receiver reports is known in
    // advance.
    sfl_sock sender = sfl_sock_listen_udp("0", "127.0.0.1");
    ASSERT_NE(sender, SFL_NO_SOCKET);
    EXPECT_TRUE(sfl_sock_set_broadcast(sender));
    sockaddr_in to{};
    ASSERT_TRUE(sfl_sock_address_build(&to, "127.0.0.1", sfl_sock_local_port(receiver)));
    const unsigned char query[] = {0, 0, 0, 0xF6};
    EXPECT_EQ(sfl_sock_send_to(sender, to, query, sizeof query), 4);
    ASSERT_TRUE(sfl_sock_wait_readable(receiver, 5000));
    unsigned char buffer[16];
    std::string from;
    EXPECT_EQ(sfl_sock_recv_from(receiver, buffer, sizeof buffer, &from), 4);
    // The buffer is unsigned because 0xF6 in a signed char would be negative and not equal to
    // 0xF6.
    EXPECT_EQ(buffer[3], 0xF6);
    EXPECT_EQ(from, "127.0.0.1");
    sfl_sock_close(sender);
    sfl_sock_close(receiver);
}

TEST(SflSock, IpMaskMatching) {
    struct Case {
        const char* address;
        const char* mask;
        bool matches;
    };
    const Case cases[] = {
        {"10.1.2.3", "*", true},
        {"10.1.2.3", "", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.10", "127.0.0.1", false},
        {"10.1.2.3", "127.0.0.1,10.*", true},
        {"172.20.1.1", "127.0.0.1,10.*,172.20.*", true},
        {"192.168.7.9", "127.0.0.1 10.* 192.168.1.*", false},
        {"192.168.1.9", "127.0.0.1  ,  192.168.1.*", true},
        {"192.168.1.9", "!192.168.1.9,192.168.*", false},
        {"192.168.1.8", "!192.168.1.9,192.168.*", true},
        {"10.0.0.1", "!192.168.*", true},
        {"192.168.0.1", "!192.168.*", false},
        {"1.2.3.4", "1.2.3.4*", true},
        {"10.9.9.9", "10.*.*.5", false},
        {"10.9.9.5", "10.*.*.5", true},
        {"10.9.9.55", "10.*.*.5", false},
        {"192.168.1.20", "192.168.1.2*", true},
        {"192.168.1.3", "192.168.1.2*", false},
        {"192.168.10.1", "192.168.1.*", false},
        {"10.1.2", "10.*.*.*", false},
        {"127.0.0.1", "127.*.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sfl_ip_matches_mask(c.address, c.mask), c.matches)
            << c.address << " / " << c.mask;
}

TEST(SflSock, HostAddressesAreDottedAndNotLoopback) {
    for (const auto& address : sfl_host_addresses()) {
        EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
        EXPECT_NE(address.rfind("127.", 0), 0u) << address;
    }
}

TEST(SflProcess, StartsWithArgumentVectorAndReportsExit) {
    sfl_test::TempDir dir;
    std::string out = dir.file("out.txt");
    // Arguments reach the program as they are: no shell, so no expansion.
    sfl_process_options options;
    options.output_file = out;
    sfl_process* process =
        sfl_process_start({"/bin/echo", "a b", "$HOME", "*", ";", "exit 3"}, options);
    ASSERT_NE(process, nullptr) << sfl_process_error_text();
    EXPECT_EQ(sfl_process_wait(process, 10000), SFL_PROCESS_ENDED);
    EXPECT_EQ(process->exit_code, 0);
    sfl_process_release(process);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    // echo puts one blank between its arguments. A shell would have replaced $HOME and the star
    // and ended the command at the semicolon.
    EXPECT_EQ(line, "a b $HOME * ; exit 3");

    process = sfl_process_start({"sh", "-c", "exit 7"});
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(sfl_process_wait(process, 10000), SFL_PROCESS_ENDED);
    // A program that ends by itself counts as SFL_PROCESS_ENDED whatever its exit code; the code
    // is read before the release, after which the process may not be used.
    EXPECT_EQ(process->exit_code, 7);
    sfl_process_release(process);
}

TEST(SflProcess, FindsProgramsInTheWorkingFolderAndEnvironmentReachesThem) {
    sfl_test::TempDir dir;
    // The script writes to the relative name it gets as $1, so finding the result in the temporary
    // folder shows that the child really ran there.
    sfl_test::write_file(dir.file("tool"), "#!/bin/sh\necho \"$NV_TEST_VALUE\" > \"$1\"\n");
    ::chmod(dir.file("tool").c_str(), 0755);
    sfl_process_options options;
    options.workdir = dir.path();
    // The value holds a blank to show that an entry reaches the child in one piece.
    options.env = {"NV_TEST_VALUE=from parent"};
    sfl_process* process = sfl_process_start({"tool", "result.txt"}, options);
    ASSERT_NE(process, nullptr) << sfl_process_error_text();
    EXPECT_EQ(sfl_process_wait(process, 10000), SFL_PROCESS_ENDED);
    sfl_process_release(process);
    std::ifstream in(dir.file("result.txt"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "from parent");

    EXPECT_EQ(sfl_process_start({"no-such-program-here"}), nullptr);
    // The error text must name the program, so that a caller can tell which start failed. An empty
    // argument vector is refused with a null pointer too.
    EXPECT_NE(sfl_process_error_text().find("no-such-program-here"), std::string::npos);
    EXPECT_EQ(sfl_process_start({}), nullptr);
}

TEST(SflProcess, StateWhileRunningAndTerminate) {
    sfl_process* process = sfl_process_start({"sleep", "30"});
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(sfl_process_state(process), SFL_PROCESS_RUNNING);
    // sleep does not catch SIGTERM, so it dies well within the 5 seconds of grace, and the
    // recorded signal is SIGTERM, not SIGKILL.
    EXPECT_TRUE(sfl_process_terminate(process, 5000));
    EXPECT_EQ(sfl_process_state(process), SFL_PROCESS_KILLED);
    EXPECT_EQ(process->signal, SIGTERM);
    sfl_process_release(process);

    // A program that ignores SIGTERM is killed after the grace time.
    process = sfl_process_start({"sh", "-c", "trap '' TERM; while :; do sleep 1; done"});
    ASSERT_NE(process, nullptr);
    // Without this wait SIGTERM could reach the shell before its trap is set; the shell would die
    // of it and the SIGKILL expected below would never be needed.
    ASSERT_TRUE(sfl_test::wait_until([&] {
        // wait until the shell set up its trap: its state shows in /proc
        std::ifstream status("/proc/" + std::to_string(process->pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigIgn:", 0) == 0)
                return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
        return false;
    }));
    EXPECT_TRUE(sfl_process_terminate(process, 100));
    EXPECT_EQ(process->status, SFL_PROCESS_KILLED);
    EXPECT_EQ(process->signal, SIGKILL);
    sfl_process_release(process);
}

TEST(SflProcess, SplitWordsWithoutInterpreting) {
    struct Case {
        const char* command;
        std::vector<std::string> words;
    };
    // Blanks and tabs separate words and quotes only group: a"b c"d is the single word ab cd, and
    // a pair of quotes with nothing between them is an empty word. Characters special to a shell
    // stay as they are.
    const Case cases[] = {
        {"nvmedia -p5000", {"nvmedia", "-p5000"}},
        {"  a\t b  ", {"a", "b"}},
        {"\"/opt/my tools/db\" --x \"\"", {"/opt/my tools/db", "--x", ""}},
        {"a\"b c\"d", {"ab cd"}},
        {"$HOME *.txt ; rm", {"$HOME", "*.txt", ";", "rm"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sfl_process_split_words(c.command), c.words) << c.command;
}

// A thread confined to fewer processors than the machine has counts only
// those (the thread's own mask is what a new thread inherits).
TEST(SflProcess, UsableCoresFollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(sfl_usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
    std::vector<int> mine;
    // Takes up to two processors from the allowed set rather than assuming numbers 0 and 1, which
    // this process may not be allowed to use. With a single one, the loop below runs once.
    for (int cpu = 0; cpu < CPU_SETSIZE && mine.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) mine.push_back(cpu);
    for (std::size_t keep = 1; keep <= mine.size(); ++keep) {
        unsigned seen = 0;
        // The mask is changed in a thread of its own, so the test's thread keeps its full set for
        // the next round and for later tests.
        std::thread confined([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < keep; ++i) CPU_SET(mine[i], &some);
            // If the mask cannot be set, `seen` stays 0 and the comparison after the join fails.
            if (::sched_setaffinity(0, sizeof some, &some) == 0) seen = sfl_usable_cores();
        });
        confined.join();
        EXPECT_EQ(seen, keep);
    }
}

TEST(SflProcess, ChildKeepsNoInheritableDescriptorsOfTheParent) {
    sfl_test::TempDir dir;
    int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(fd, 0);
    // The copy gets a fixed number so that the child's script can name it. dup2 leaves
    // close-on-exec off, so a plain fork and exec would pass 77 on.
    ASSERT_EQ(::dup2(fd, 77), 77);
    sfl_process_options options;
    options.output_file = dir.file("out.txt");
    sfl_process* process = sfl_process_start(
        {"sh", "-c", "if [ -e /proc/self/fd/77 ]; then echo open; else echo closed; fi"}, options);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(sfl_process_wait(process, 10000), SFL_PROCESS_ENDED);
    sfl_process_release(process);
    ::close(77);
    ::close(fd);
    std::ifstream in(dir.file("out.txt"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "closed");
}
