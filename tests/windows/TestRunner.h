#pragma once

#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <system_error>

// A plain runner for the Windows checks, which are cross-compiled with mingw-w64 and run under
// wine, where no test framework of the host is at hand. Each test is a function taking the
// checks it records; a failed check prints its place and expression, and the run ends with one
// line "N passed, N failed" counting tests.

class TChecks {
 public:
  // Records one check; prints it when it failed.
  void Record(bool passed, const char* expression, const char* file, int line) {
    if (!passed) {
      Failed = true;
      std::printf("  %s:%d: check failed: %s\n", file, line, expression);
    }
  }

  bool Failed = false;
};

#define CHECK(condition) checks.Record(static_cast<bool>(condition), #condition, __FILE__, __LINE__)

// CHECK that `statement` throws a std::system_error whose code satisfies `predicate`.
#define CHECK_SYSTEM_ERROR(statement, predicate)                                                 \
  do {                                                                                           \
    bool thrown = false;                                                                         \
    try {                                                                                        \
      statement;                                                                                 \
    } catch (const std::system_error& error) {                                                   \
      thrown = true;                                                                             \
      checks.Record(predicate(error.code()), #predicate "(" #statement ")", __FILE__, __LINE__); \
    }                                                                                            \
    checks.Record(thrown, #statement " throws std::system_error", __FILE__, __LINE__);           \
  } while (false)

struct TTestCase {
  const char* Name;
  void (*Body)(TChecks& checks);
};

// Runs every case in order, an escaping exception counting as a failure; returns the process's
// exit code.
inline int RunTests(std::span<const TTestCase> cases) {
  int passed = 0;
  int failed = 0;
  for (const TTestCase& test : cases) {
    TChecks checks;
    try {
      test.Body(checks);
    } catch (const std::exception& error) {
      checks.Record(false, (std::string("no exception, but: ") + error.what()).c_str(), test.Name,
                    0);
    }
    std::printf("%s %s\n", checks.Failed ? "FAILED" : "ok    ", test.Name);
    ++(checks.Failed ? failed : passed);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}
