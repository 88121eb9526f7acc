#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the plain build, the build where Qt is
# not found (the engine, the shared commands and the server stand without it), the build under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threading suites under ThreadSanitizer, the
# Windows code cross-compiled and checked under wine ("windows", scripts/test-windows.sh), then the
# fuzz targets for a bounded time ("fuzz", scripts/fuzz.sh), then the Debian packages, checked and
# installed into a fresh Debian 12 tree ("packages", scripts/test-packages.sh), then three servers
# behind a balancer over a replicated volume ("cluster", scripts/test-cluster.sh; root only,
# skipped otherwise).
# Usage: scripts/test.sh [preset...]   (default: default noqt asan tsan windows fuzz packages cluster)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
scripts/format-check.sh
export QT_QPA_PLATFORM=offscreen
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default noqt asan tsan windows fuzz packages cluster)
for preset in "${presets[@]}"; do
  if [ "$preset" = windows ]; then
    scripts/test-windows.sh
    continue
  fi
  if [ "$preset" = fuzz ]; then
    scripts/fuzz.sh
    continue
  fi
  if [ "$preset" = packages ]; then
    scripts/test-packages.sh
    continue
  fi
  if [ "$preset" = cluster ]; then
    scripts/test-cluster.sh
    continue
  fi
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 300
done
