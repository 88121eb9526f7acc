// The rows of the benchmark's Markdown table and the formatting of their figures.
#pragma once

#include <cstdio>
#include <iostream>
#include <string>

#include "Samples.h"

// The benchmark's Markdown table (scripts/bench.sh), written row by row by each benchmark.

inline std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "median / p99" of `samples`, in ms.
inline std::string MedianAndP99(const TSamples& samples) {
  return Fixed(samples.Median(), 3) + " / " + Fixed(samples.P99(), 3);
}

inline std::string Met(bool met) {
  return met ? "yes" : "**no**";
}

// One row, flushed at once so that a long run shows its rows as they come.
inline void Row(const std::string& link, const std::string& measure, const std::string& engine,
                const std::string& curl, const std::string& floor, const std::string& ratio,
                const std::string& target, const std::string& met) {
  std::cout << "| " << link << " | " << measure << " | " << engine << " | " << curl << " | "
            << floor << " | " << ratio << " | " << target << " | " << met << " |" << std::endl;
}
