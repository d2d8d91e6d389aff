#pragma once
// The usual benchmark table, followed by the ratio of two named runs measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints "<label>: <numerator time / denominator time>x".
  RatioReporter(std::string numerator, std::string denominator, std::string label)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
        numerator_(std::move(numerator)),
        denominator_(std::move(denominator)),
        label_(std::move(label)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto numerator = times_.find(numerator_);
    const auto denominator = times_.find(denominator_);
    if (numerator != times_.end() && denominator != times_.end() && denominator->second > 0)
      std::printf("%s: %.1fx\n", label_.c_str(), numerator->second / denominator->second);
  }

 private:
  std::string numerator_, denominator_, label_;
  std::map<std::string, double> times_;
};
