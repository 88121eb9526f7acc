// The samples of a benchmark and their summary: median, percentiles and slowest.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// Durations measured one by one, summarised as the benchmark's table shows them.
class TSamples {
 public:
  void Add(std::chrono::nanoseconds sample) { Values.push_back(sample); }
  void Add(const TSamples& other) {
    Values.insert(Values.end(), other.Values.begin(), other.Values.end());
  }
  bool Empty() const { return Values.empty(); }
  std::size_t Count() const { return Values.size(); }

  // The value below which `fraction` of the samples lie (nearest rank); 0 when there are none.
  double Quantile(double fraction) const {
    if (Values.empty()) {
      return 0;
    }
    std::vector<std::chrono::nanoseconds> sorted = Values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return Milliseconds(sorted[rank]);
  }
  double Median() const { return Quantile(0.5); }
  double P99() const { return Quantile(0.99); }

  static double Milliseconds(std::chrono::nanoseconds value) {
    return std::chrono::duration<double, std::milli>(value).count();
  }

 private:
  std::vector<std::chrono::nanoseconds> Values;
};
