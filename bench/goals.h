// goals.h: runs the registered benchmarks and checks speed goals between pairs of them.
#ifndef VLM_BENCH_GOALS_H
#define VLM_BENCH_GOALS_H

#include <functional>
#include <string>
#include <vector>

struct Goal {
    std::string what;
    std::string subject;   // benchmark name
    std::string baseline;  // benchmark name
    // The subject's time may be at most this many times the baseline's.
    double maxTimeRatio;
};

// A goal that is not a ratio of two timings: a measured value against its limit.
struct Check {
    std::string what;
    std::function<bool(std::string&)> run;  // fills in the figure it measured
};

// Runs every benchmark, prints each goal with its figures; returns 0 when all are met.
int RunWithGoals(int argc, char** argv, const std::vector<Goal>& goals, const std::vector<Check>& checks);

#endif
