// Two pieces of work timed in turns within one repetition, so that whatever else loads the machine weighs
// on both alike: a ratio of two benchmarks run minutes apart moves with the load between them, a ratio
// taken turn by turn does not. Each repetition gives its own ratio; a program prints their median.
#pragma once

#include "CpuTime.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace velmora::bench {

// The CPU time per call of `a` over that of `b`, `a` called aTimes and `b` bTimes in each of `turns`
// turns, which start alternately with one and the other.
template <class A, class B>
double PairedRatio(A &&a, int aTimes, B &&b, int bTimes, int turns, double *total = nullptr) {
    double aTime = 0, bTime = 0;
    const auto run = [](auto &work, int times) {
        const double start = ThreadCpuSeconds();
        for (int i = 0; i < times; ++i)
            work();
        return ThreadCpuSeconds() - start;
    };
    for (int turn = 0; turn < turns; ++turn) {
        if (turn % 2 == 0) {
            aTime += run(a, aTimes);
            bTime += run(b, bTimes);
        } else {
            bTime += run(b, bTimes);
            aTime += run(a, aTimes);
        }
    }
    if (total)
        *total = aTime + bTime;
    return bTime > 0 ? (aTime / aTimes) / (bTime / bTimes) : 0.0;
}

// A benchmark body that runs PairedRatio once per repetition, reports the time it took as the
// repetition's (manual) time and keeps the ratio in `ratios`.
template <class A, class B>
void PairedRepetition(benchmark::State &state, std::vector<double> &ratios, A &&a, int aTimes, B &&b, int bTimes,
                      int turns = 2) {
    for (auto _ : state) {
        double total = 0;
        const double ratio = PairedRatio(a, aTimes, b, bTimes, turns, &total);
        state.SetIterationTime(total);
        if (ratio > 0)
            ratios.push_back(ratio);
    }
}

} // namespace velmora::bench
