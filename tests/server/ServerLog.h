// What the server suites share of a server under test: its log lines, caught in memory, and a
// wait for a condition that the server's threads make true.

#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

// The log lines of a server run in-process, one per line, safe to add to from its threads while
// a test reads them.
class TServerLog {
 public:
  // What a server's options take as their LogLine.
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(Guard);
      Lines += line + "\n";
    };
  }
  bool Holds(const std::string& text) const {
    std::lock_guard lock(Guard);
    return Lines.find(text) != std::string::npos;
  }
  std::string Text() const {
    std::lock_guard lock(Guard);
    return Lines;
  }
  void Clear() {
    std::lock_guard lock(Guard);
    Lines.clear();
  }

 private:
  mutable std::mutex Guard;
  std::string Lines;  // guarded
};

// Whether `condition` holds within a bound far beyond the time it needs, so that a fault fails
// the test instead of hanging it.
bool HoldsSoon(const std::function<bool()>& condition);
