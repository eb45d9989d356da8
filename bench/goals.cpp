// goals.cpp: a console reporter that remembers every timing, and the goal table after the run.
#include "goals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

// Collects seconds per iteration by benchmark name while the benchmarks run, then judges goals and
// checks from them, so the table loop must come after the run has filled the map.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;  // per iteration
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates such as mean or median are left out, and zero iterations would divide by
        // zero. Repetitions sharing a name overwrite each other, so the last one counts.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        // The base class still prints the usual console lines.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int RunWithGoals(int argc, char** argv, const std::vector<Goal>& goals, const std::vector<Check>& checks) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int failed = 0;
    std::printf("\n%-64s %12s %12s %8s %8s\n", "goal", "subject ms", "baseline ms", "ratio", "limit");
    for (const Goal& g : goals) {
        auto s = reporter.seconds.find(g.subject), b = reporter.seconds.find(g.baseline);
        // A skipped goal does not count as failed.
        if (s == reporter.seconds.end() || b == reporter.seconds.end()) continue;  // filtered out
        double ratio = s->second / b->second;
        // Equality passes: 3 ms against 2 ms gives 1.5, met at a limit of 2. A NaN ratio counts as
        // missed.
        bool ok = ratio <= g.maxTimeRatio;
        failed += !ok;
        std::printf("%-64s %12.3f %12.3f %8.2f %8.2f %s\n", g.what.c_str(), s->second * 1e3, b->second * 1e3, ratio,
                    g.maxTimeRatio, ok ? "met" : "MISSED");
    }
    // Checks run whatever the benchmark filter left out.
    for (const Check& c : checks) {
        std::string figure;
        bool ok = c.run(figure);
        failed += !ok;
        std::printf("%-64s %s %s\n", c.what.c_str(), figure.c_str(), ok ? "met" : "MISSED");
    }
    return failed ? 1 : 0;
}
