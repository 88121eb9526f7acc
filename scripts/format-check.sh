#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it with the
# repository's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -co --exclude-standard -- '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
echo "format check: clean"
