// The call list tab with 500 calls (one full reply of the server): the time
// from filling the list to its first paint, and a full scroll page by page
// to the end; the counter tells how many rows looked their contact up.
#include "client/baselib/settings.h"
#include "client/organiser/call_list_tab.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace {

constexpr int kCalls = 500;

QList<CallObject> calls() {
    QList<CallObject> out;
    const QDateTime start(QDate(2026, 5, 4), QTime(8, 0));
    for (int i = 0; i < kCalls; ++i) {
        CallObject c;
        c.entry_id = i + 1;
        c.number = "0301" + QString::number(100000 + i);
        c.time = start.addSecs(i * 97);
        c.line = QString::number(1 + i % 4);
        c.incoming = i % 3 != 0;
        c.state = i % 5 != 0;
        c.winner = 11;
        c.duration = i % 5 ? 30 + i : 0;
        out << c;
    }
    return out;
}

struct World {
    QnvSettingsManager settings{false};
    ClientServices services{&settings};
    World() { settings.writeString("preferences", "client", "11"); }
};

void paintNow(QWidget* w) {
    w->repaint();
    QApplication::processEvents();
}

// The tab shown at its bench size, and the first page of the list painted
// once the emptied list is filled with list and its first row chosen.
void showTab(CallListTab& tab) {
    tab.resize(800, 500);
    tab.show();
    QApplication::processEvents();
}
void fillAndPaint(CallListTab& tab, const QList<CallObject>& list) {
    tab.model()->add(list);
    tab.setFirstItem();
    paintNow(tab.list()->viewport());
}

void BM_FirstPaint(benchmark::State& state) {
    World w;
    const QList<CallObject> list = calls();
    CallListTab tab(w.services, nullptr);
    showTab(tab);
    for (auto _ : state) {
        tab.model()->clear();
        QElapsedTimer t;
        t.start();
        fillAndPaint(tab, list);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    state.counters["rows"] = tab.model()->rowCount();
}
BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FullScroll(benchmark::State& state) {
    World w;
    const QList<CallObject> list = calls();
    CallListTab tab(w.services, nullptr);
    showTab(tab);
    for (auto _ : state) {
        tab.model()->clear();
        fillAndPaint(tab, list);
        QScrollBar* bar = tab.list()->verticalScrollBar();
        QElapsedTimer t;
        t.start();
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + bar->pageStep());
            paintNow(tab.list()->viewport());
        }
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    state.counters["looked_up"] = benchmark::Counter(tab.model()->lookups(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// The program's main() is its one NV_QT_BENCHMARK_MAIN (a QApplication on the offscreen platform).
