#!/usr/bin/env bash
# Every C++ source file of the tree opens with a "//" line saying what it holds, before its
# includes: fails naming each file that does not.
# Usage: FileBannersTest.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.h')
else
  files=$(find bench fuzz server src tests -name '*.cpp' -o -name '*.h')
fi
missing=0
for file in $files; do
  if ! head -n 1 "$file" | grep -q '^// '; then
    echo "no opening line: $file" >&2
    missing=$((missing + 1))
  fi
done
if [ "$missing" -ne 0 ]; then
  echo "$missing files lack an opening line" >&2
  exit 1
fi
echo "every source file opens with a line"
