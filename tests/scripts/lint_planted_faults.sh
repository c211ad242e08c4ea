#!/usr/bin/env bash
# scripts/lint on files planted in a temporary folder: a clean one passes, a
# format fault and a clang-tidy finding each fail it, named with their file.
#   lint_planted_faults.sh <source dir> <build dir>
set -uo pipefail
src=$1
build=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat >"$dir/clean.cpp" <<'CPP'
#include <string_view>

bool same(std::string_view a, std::string_view b) { return a == b; }
CPP
cat >"$dir/format_fault.cpp" <<'CPP'
#include <string_view>

bool same(std::string_view a,std::string_view b)   { return a==b; }
CPP
cat >"$dir/tidy_finding.cpp" <<'CPP'
#include <cstring>

bool differ(const char* a, const char* b) {
  if (std::strcmp(a, b)) return true;
  return false;
}
CPP

failures=0
# file | expected status | text the report must hold
while IFS='|' read -r file want text; do
  out=$(TALVO_BUILD_DIR=$build "$src/scripts/lint" "$dir/$file" 2>&1)
  got=$?
  if [ "$got" != "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $file: status $got (want $want), report lacks \"$text\":" >&2
    echo "$out" | sed 's/^/  /' >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
clean.cpp|0|[lint] clean
format_fault.cpp|1|format_fault.cpp
format_fault.cpp|1|not in the project's format
tidy_finding.cpp|1|tidy_finding.cpp:4:
tidy_finding.cpp|1|bugprone-suspicious-string-compare
CASES
exit "$failures"
