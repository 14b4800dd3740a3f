// Two chat clients on loopback through a real nvsock: the time from sending
// a whisper to its arrival at the other client, one line after the other
// (p99 of 1,000 lines; target under 50 ms), and a file of 50 MB in parts of
// 256 bytes with the receiver's window of gets in flight (target at least
// 5 MB/s), beside the same file with one part in flight as older receivers
// ask for it.
#include "client/baselib/tests/support/bench_main.h"
#include "support/chat_rig.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

// The sanitizer build's smoke run only shows that the benchmark works, unless
// NV_BENCH_FULL is set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSmoke = true;
#else
constexpr bool kSmoke = false;
#endif
const bool kFull = !kSmoke || !qEnvironmentVariableIsEmpty("NV_BENCH_FULL");
const int kLines = kFull ? 1000 : 50;
// The server passes one sender's directed lines on at its rate after a burst
// (the rest wait their turn there): the lines go out no faster than 90 a
// second, well within it, so that each one's time is its way, not a wait.
constexpr qint64 kLineSpacingMs = 11;
const int kFileBytes = kFull ? 50 * 1000 * 1000 : 200000;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Pair {
    client_test::LinkRig rig{"benchchat"};
    std::unique_ptr<chat_test::Peer> a, b;
    bool start() {
        qInstallMessageHandler(quiet);  // the chat logs every line it writes
        if (!chat_test::startServer(rig).isEmpty()) return false;
        a = std::make_unique<chat_test::Peer>(rig.port(), "a");
        b = std::make_unique<chat_test::Peer>(rig.port(), "b");
        return chat_test::waitFor([this] { return a->ready() && b->ready(); });
    }
};

void BM_ChatLineLatency(benchmark::State& state) {
    Pair pair;
    if (!pair.start()) return state.SkipWithError("no login");
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        QElapsedTimer pace;
        for (int i = 0; i < kLines; ++i) {
            if (i > 0) chat_test::waitFor([&] { return pace.elapsed() >= kLineSpacingMs; }, 1000);
            pace.start();
            const qsizetype before = pair.b->received.size();
            QElapsedTimer t;
            t.start();
            pair.a->chat->send("b", QString("line %1 of the benchmark").arg(i));
            if (!chat_test::waitFor([&] { return pair.b->received.size() > before; }, 10000))
                return state.SkipWithError("a line did not arrive");
            latencies.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["lines"] = static_cast<double>(latencies.size());
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_ChatLineLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

// state.range(0): 1 for the receiver's window of gets, 0 for one get at a
// time (a hand-written receiver that asks for the next part after each).
void BM_FileTransfer(benchmark::State& state) {
    const bool window = state.range(0) == 1;
    Pair pair;
    if (!pair.start()) return state.SkipWithError("no login");
    pair.a->keepParts = pair.b->keepParts = false;
    QTemporaryDir dir;
    const QString source = dir.filePath("source.bin"), target = dir.filePath("target.bin");
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly)) return state.SkipWithError("no source file");
    QByteArray bytes(kFileBytes, 0);
    for (int i = 0; i < kFileBytes; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    f.write(bytes);
    f.close();
    // One part in flight, as an older receiver asks: its own get after each part.
    const int bytesOfOne = window ? kFileBytes : kFileBytes / 50;
    qint64 got = 0;
    QString token;
    QObject::connect(pair.b->chat.get(), &ChatManager::incomingFileTransferRequest, pair.b->chat.get(),
                     [&](FileTransferInfo* t) {
                         token = t->token;
                         if (window) pair.b->chat->acceptFile(t->token, target);
                         else
                             pair.b->chat->sendMessageToSocket("#127.0.0.1@a|file_trans token=\"" + t->token +
                                                               "\" op=\"get\" user=\"a\" ip=\"127.0.0.1\"");
                     });
    if (!window)
        QObject::connect(&pair.b->listener, &nvsock_listener::dispatch, pair.b->chat.get(),
                         [&](ParamstrParser& p, const QString&, const QString&) {
                             if (p.command() != "file_trans" || p.value("op") != "put") return;
                             got += qnvBase64Decode(p.value("data").toLatin1()).size();
                             if (got < bytesOfOne)
                                 pair.b->chat->sendMessageToSocket("#127.0.0.1@a|file_trans token=\"" + token +
                                                                   "\" op=\"get\" user=\"a\"");
                         });
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        pair.a->chat->sendFile("b", source);
        const bool arrived =
            window
                ? chat_test::waitFor(
                      [&] { return pair.a->chat->transferCount() == 0 && pair.b->chat->transferCount() == 0; }, 600000)
                : chat_test::waitFor([&] { return got >= bytesOfOne; }, 600000);
        if (!arrived) return state.SkipWithError("the file did not arrive");
        seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    }
    if (window) {
        QFile in(target);
        if (!in.open(QIODevice::ReadOnly) || in.readAll() != bytes)
            return state.SkipWithError("the file arrived changed");
    }
    state.counters["MB"] = bytesOfOne / 1e6;
    state.counters["MB_per_s"] = bytesOfOne / 1e6 / seconds;
}
BENCHMARK(BM_FileTransfer)->ArgName("window")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

NV_QT_BENCHMARK_MAIN()
