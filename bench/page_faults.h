// Page faults taken while a benchmark runs: the cost of fresh memory, counted rather than timed,
// so that it shows on a loaded machine too.
#pragma once

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace tv::bench {

inline long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

// Counts the faults of the calling thread from construction to destruction as a per-iteration
// counter named "faults".
class FaultCounter {
public:
    explicit FaultCounter(benchmark::State& state) : state_(state), start_(minor_faults()) {}
    ~FaultCounter() {
        state_.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - start_),
                                                       benchmark::Counter::kAvgIterations);
    }
    FaultCounter(const FaultCounter&) = delete;
    FaultCounter& operator=(const FaultCounter&) = delete;

private:
    benchmark::State& state_;
    long start_;
};

}  // namespace tv::bench
