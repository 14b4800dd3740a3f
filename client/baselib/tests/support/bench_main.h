// main() of the client's Google Benchmark programs: the benchmarks run inside
// a QCoreApplication (timers, sockets, signals across the event loop).
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#define NV_QT_BENCHMARK_MAIN()                \
    int main(int argc, char** argv) {         \
        QCoreApplication app(argc, argv);     \
        benchmark::Initialize(&argc, argv);   \
        benchmark::RunSpecifiedBenchmarks();  \
        benchmark::Shutdown();                \
        return 0;                             \
    }
