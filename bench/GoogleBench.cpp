// The benchmark suite on Google Benchmark: every case of BenchCases with its time per frame
// and its speed as a multiple of realtime at 44.1 kHz, as medians over repetitions.
//
//   quenvar_bench [--kernels=NAME] [Google Benchmark flags]
//   (NAME: a set of this build's KernelSetTable, e.g. scalar, sse2, avx2)
//   (defaults: the best kernel set for this CPU, 7 repetitions, aggregates only)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchCases.h"
#include "dsp/kernels/KernelSet.h"

namespace {

// Timed by hand, so that the untimed preparation between runs costs nothing.
void RunCase(benchmark::State& state, BenchCase* c)
{
    double seconds = 0.0;
    for (auto _ : state) {
        c->Prepare();
        const auto start = std::chrono::steady_clock::now();
        c->Run();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    const double frames = static_cast<double>(c->Frames()) * static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] = seconds * 1e9 / frames;
    state.counters["x_realtime"] = frames / BenchSampleRate / seconds;
}

// The console report, and afterwards the ratios of the subnormal cases to the continuous one.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.aggregate_name != "median") continue;
            const auto it = r.counters.find("ns_per_frame");
            if (it != r.counters.end()) medians[r.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Summary() const
    {
        PrintSilenceRatios(medians);
        PrintRouteRatios(medians);
        PrintCeilingRatios(medians);
    }

private:
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--kernels=", 10) != 0) {
            args.push_back(argv[i]);
            continue;
        }
        const KernelSetEntry* set = KernelSetNamed(argv[i] + 10);
        if (set == nullptr || !SelectKernelSet(set->choice)) {
            std::fprintf(stderr, "%s: not in this build or not on this CPU\n", argv[i]);
            return 2;
        }
    }
    std::string repetitions = "--benchmark_repetitions=7";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!given) {
        args.push_back(repetitions.data());
        args.push_back(aggregates.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());

    std::printf("kernel set: %s\n", KernelChoiceName(ActiveKernelChoice()));
    const auto cases = AllBenchCases();
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark(c->Name().c_str(), RunCase, c.get())
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2)
            ->UseManualTime();
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    benchmark::Shutdown();
    return 0;
}
