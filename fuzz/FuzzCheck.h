// The fuzz targets' one check, kept in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

// Aborts with `what` when `condition` does not hold, in every build type: the fuzz targets' one
// check, so that libFuzzer keeps the input that broke a contract.
inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}
