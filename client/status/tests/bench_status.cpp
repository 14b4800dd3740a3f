// The status monitor with 128 tiles: the one recolour after a burst of 100
// call list changes and the layout after a resize; the notification window
// with 20 entries counting down: one step of the shared 1 s timer.
#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/link/connection_manager.h"
#include "client/link/ext_infos.h"
#include "client/status/notify_window.h"
#include "client/status/status_monitor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDeadlineTimer>

#include <benchmark/benchmark.h>

namespace {

// The order of the members matters: services keeps the addresses of settings and cache, and
// manager is built from services. The constructor fills in extensions 100 to 227, shows all of
// them as tiles and makes 100 the own extension.
struct World {
    QnvSettingsManager settings{false};
    QnvObjectCache cache;
    ClientServices services{&settings, nullptr, nullptr, &cache};
    ConnectionManager manager{services};
    World() {
        QList<ExtInfo> records;
        QStringList numbers;
        for (int i = 0; i < 128; ++i) {
            ExtInfo e;
            e.ext = i;
            e.type = 1;
            e.number = QString::number(100 + i);
            e.name = "Extension " + e.number;
            records << e;
            numbers << e.number;
        }
        InformationItemExtensionInfos::setList(services, records);
        settings.writeList("preferences", "statusExts", numbers);
        settings.writeString("preferences", "client", "100");
    }
    // A list with a ringing call at extension 100 + k % 128 and a connected one beside it.
    ConnectionList calls(int k) const {
        // The modulo wraps the numbers inside the 128 tiles: k = 0 rings at 100 with 101
        // connected, k = 127 rings at 227 with 100 connected.
        ConnectionList l;
        Connection a;
        a.guid = 1;
        a.callId = 5;
        a.state = 2;
        a.user = QString::number(100 + k % 128);
        a.peer = "0301234567";
        Connection b = a;
        b.guid = 2;
        b.callId = 6;
        b.state = 1;
        b.user = QString::number(100 + (k + 1) % 128);
        l << a << b;
        return l;
    }
};

void BM_RecolourAfterBurst(benchmark::State& state) {
    World w;
    StatusMonitor monitor(nullptr, &w.manager);
    // Runs on across the rounds, so the second burst starts at k = 100 and the lists keep moving
    // over the tiles.
    int k = 0;
    for (auto _ : state) {
        const int before = monitor.colourUpdates();
        for (int i = 0; i < 100; ++i) {
            w.manager.new_list_received(w.calls(k++));
            monitor.updateBusyExtensions();
        }
        // The colour timer's work, timed on its own once it fires.
        QElapsedTimer t;
        // Ends the wait after 5 s, so a colour timer that does not fire cannot hang the run.
        const QDeadlineTimer deadline(5000);
        while (monitor.colourUpdates() == before && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        t.start();
        // The timer's recolour has already run inside the wait, mixed with event handling. This
        // direct call repeats the work so that the clock covers nothing else.
        monitor.reallyUpdateBusyExtensions();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        // One is taken off for the direct call above: a counter that went from 7 to 9 reports 1
        // recolour for the burst.
        state.counters["recolours_per_burst"] = monitor.colourUpdates() - before - 1;
    }
}
BENCHMARK(BM_RecolourAfterBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LayoutAfterResize(benchmark::State& state) {
    World w;
    StatusMonitor monitor(nullptr, &w.manager);
    monitor.show();
    int width = 400;
    for (auto _ : state) {
        // Flips between 400 and 900, so each round is a real change of size.
        width = width == 400 ? 900 : 400;
        monitor.resize(width, 600);
        // Lets the events of the resize run before the clock starts, so that arrangeItems() is
        // timed alone.
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        monitor.arrangeItems();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_LayoutAfterResize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_NotifyCountdownStep(benchmark::State& state) {
    World w;
    QStringList watched;
    ConnectionList l;
    for (int i = 0; i < 20; ++i) {
        Connection c;
        c.guid = static_cast<quint32>(i + 1);
        c.callId = i + 10;
        c.state = 2;
        // Users 101 to 120 leave out the own extension 100, whose calls do not count down.
        c.user = QString::number(101 + i);
        c.peer = "030" + QString::number(i);
        watched << c.user;
        l << c;
    }
    w.settings.writeList("preferences", "interestingExts", watched);
    w.settings.writeInt("preferences", "notifywindow", 1);
    NotifyWindow window(&w.manager);
    w.manager.new_list_received(l);
    window.callView()->update();
    for (auto _ : state) {
        for (CallViewItem* item : window.callView()->items()) {
            // The countdown is started afresh before the clock, so the entries are counting when
            // tick() is timed.
            item->stopHideTimer();
            item->startHideTimer();
        }
        QElapsedTimer t;
        t.start();
        for (CallViewItem* item : window.callView()->items()) item->tick();
        QApplication::processEvents();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    state.counters["entries"] = static_cast<double>(window.callView()->items().size());
    state.counters["timers"] = 1;
}
BENCHMARK(BM_NotifyCountdownStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    // Widgets need the application object, so it must exist before a benchmark builds one.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
