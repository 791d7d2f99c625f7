#pragma once

// Runs the registered benchmarks and prints, after the usual table, each measured run's time
// against the baseline run named beside it, both from this same run of the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> times_;
};

// pairs: {measured run name, baseline run name}
inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (measured / baseline, same run):\n");
  for (const auto& [measured, baseline] : pairs) {
    const double a = reporter.time(measured), b = reporter.time(baseline);
    if (a > 0 && b > 0) std::printf("  %-45s / %-45s = %.2fx\n", measured.c_str(), baseline.c_str(), a / b);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv::bench
