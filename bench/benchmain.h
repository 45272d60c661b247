// The start of the Google Benchmark programs: -h is --help as in every other
// program of the project (Google Benchmark's own usage, on standard output),
// and an argument it does not know exits 2 after naming it.
#pragma once

#include <benchmark/benchmark.h>

#include <string_view>

// Reads the command line; false when the program should exit 2.
inline bool orvBenchmarkInitialize(int &argc, char **argv)
{
    static char help[] = "--help";
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-h")
            argv[i] = help;
    }
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// BENCHMARK_MAIN() with the command line above.
#define ORV_BENCHMARK_MAIN()                                                                                           \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        if (!orvBenchmarkInitialize(argc, argv))                                                                       \
            return 2;                                                                                                  \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
