// main() of the client's Google Benchmark programs: the benchmarks run inside
// a QCoreApplication (timers, sockets, signals across the event loop), or a
// QApplication on the offscreen platform (unless another is set) in programs
// that link Qt Widgets (benchmarks of widgets).
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#define NV_QT_BENCHMARK_APP                                                                      \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QApplication app(argc, argv);
#else
#define NV_QT_BENCHMARK_APP QCoreApplication app(argc, argv);
#endif

#define NV_QT_BENCHMARK_MAIN()               \
    int main(int argc, char** argv) {        \
        NV_QT_BENCHMARK_APP                  \
        benchmark::Initialize(&argc, argv);  \
        benchmark::RunSpecifiedBenchmarks(); \
        benchmark::Shutdown();               \
        return 0;                            \
    }
