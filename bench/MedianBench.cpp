// A small timing harness for the builds without Google Benchmark (the Windows build, run
// under Wine) and for side-by-side runs of both builds: each case a number of timed runs,
// the median reported.
//
//   quenvar_bench_median [substring of case names] [runs, default 11] [kernel set: scalar, sse2, avx2]
//
// Prints one line per case: name, median ns per frame, median x realtime at 44.1 kHz.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchCases.h"
#include "dsp/kernels/KernelSet.h"

int main(int argc, char** argv)
{
    const std::string filter = argc > 1 ? argv[1] : "";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    if (argc > 3) {
        bool known = false;
        for (KernelChoice k : CompiledKernelChoices()) {
            if (std::string(argv[3]) == KernelChoiceName(k)) known = SelectKernelSet(k);
        }
        if (!known) {
            std::fprintf(stderr, "kernel set %s: not in this build or not on this CPU\n", argv[3]);
            return 2;
        }
    }
    std::printf("kernel set: %s\n", KernelChoiceName(ActiveKernelChoice()));
    std::printf("%-40s %12s %12s\n", "case", "ns/frame", "x realtime");
    double silence = 0.0;
    double continuous = 0.0;
    for (const auto& c : AllBenchCases()) {
        if (c->Name().find(filter) == std::string::npos) continue;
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
        if (c->Name() == SilenceCase) silence = median;
        if (c->Name() == ContinuousCase) continuous = median;
    }
    if (silence > 0.0 && continuous > 0.0) {
        std::printf("\nsilence after a loud passage / continuous signal: %.3f (limit %.1f)\n", silence / continuous,
                    SilenceLimit);
    }
    return 0;
}
