// A small timing harness for the builds without Google Benchmark (the Windows build, run
// under Wine) and for side-by-side runs of both builds: each case a number of timed runs,
// the median reported.
//
//   quenvar_bench_median [case filter] [runs, default 11] [kernel set of KernelSetTable: scalar, sse2, avx2]
//
// The filter is a substring of case names, or several separated by '|' (any may match),
// e.g. "silence|continuous". Prints one line per case: name, median ns per frame, median x
// realtime at 44.1 kHz; then the silence cases' ratios to the continuous one, if both ran.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BenchCases.h"
#include "dsp/kernels/KernelSet.h"

namespace {

bool Matches(const std::string& name, const std::string& filter)
{
    for (std::size_t from = 0;;) {
        const std::size_t bar = filter.find('|', from);
        if (name.find(filter.substr(from, bar - from)) != std::string::npos) return true;
        if (bar == std::string::npos) return false;
        from = bar + 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string filter = argc > 1 ? argv[1] : "";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    if (argc > 3) {
        const KernelSetEntry* set = KernelSetNamed(argv[3]);
        if (set == nullptr || !SelectKernelSet(set->choice)) {
            std::fprintf(stderr, "kernel set %s: not in this build or not on this CPU\n", argv[3]);
            return 2;
        }
    }
    std::printf("kernel set: %s\n", KernelChoiceName(ActiveKernelChoice()));
    std::printf("%-40s %12s %12s\n", "case", "ns/frame", "x realtime");
    std::map<std::string, double> medians;
    for (const auto& c : AllBenchCases()) {
        if (!Matches(c->Name(), filter)) continue;
        std::vector<double> perFrame;
        for (int r = 0; r <= runs; ++r) {
            c->Prepare();
            const auto start = std::chrono::steady_clock::now();
            c->Run();
            const auto stop = std::chrono::steady_clock::now();
            const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
            // The first run only warms up.
            if (r > 0) perFrame.push_back(ns / static_cast<double>(c->Frames()));
        }
        std::sort(perFrame.begin(), perFrame.end());
        const double median = perFrame[perFrame.size() / 2];
        std::printf("%-40s %12.2f %12.0f\n", c->Name().c_str(), median, 1e9 / median / BenchSampleRate);
        std::fflush(stdout);
        medians[c->Name()] = median;
    }
    PrintSilenceRatios(medians);
    PrintRouteRatios(medians);
    PrintCeilingRatios(medians);
    return 0;
}
