#!/usr/bin/env bash
# scripts/lint on files planted in a temporary folder: a clean one passes, a
# format fault and a clang-tidy finding each fail it, named with their file.
# Then clang-tidy's own choice of files, in a repository of a few commits: a
# finding in any commit of the change fails it, not only in the last one.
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

# A repository with the lint, its clang-tidy settings and a main of one
# clean commit; the change on top plants a finding and then adds a clean
# commit after it. The lint is a copy, so that it runs on this repository.
repo=$dir/repo
mkdir -p "$repo/scripts" "$repo/src" "$repo/build" "$repo/.ci"
cp "$src/scripts/lint" "$repo/scripts/lint"
cp "$src/.clang-tidy" "$repo/.clang-tidy"
cp "$dir/clean.cpp" "$repo/src/first.cpp"
cat >"$repo/build/compile_commands.json" <<JSON
[
  {"directory": "$repo", "file": "$repo/src/first.cpp", "command": "c++ -std=c++20 -c src/first.cpp"},
  {"directory": "$repo", "file": "$repo/src/planted.cpp", "command": "c++ -std=c++20 -c src/planted.cpp"},
  {"directory": "$repo", "file": "$repo/src/later.cpp", "command": "c++ -std=c++20 -c src/later.cpp"}
]
JSON
echo build/ >"$repo/.gitignore"
repo_git() { git -C "$repo" -c user.name=lint -c user.email=lint@127.0.0.1 -c commit.gpgsign=false "$@"; }
repo_git init -q -b main
repo_git add -A
repo_git commit -qm "clean"
base=$(repo_git rev-parse HEAD)
# Builds the change on the branch `on` (main or a branch of its own).
plant() {
  repo_git checkout -q -B "$1" "$base"
  cp "$dir/tidy_finding.cpp" "$repo/src/planted.cpp"
  repo_git add -A
  repo_git commit -qm "planted"
  cp "$dir/clean.cpp" "$repo/src/later.cpp"
  repo_git add -A
  repo_git commit -qm "later"
}
# case | marker (.ci/tidy-base: base, none, or a commit the history lacks) |
# expected status | text the report must hold
tidy_case() {
  local name=$1 marker=$2 want=$3 text=$4 out got
  case "$marker" in
    base) echo "$base" >"$repo/.ci/tidy-base" ;;
    none) rm -f "$repo/.ci/tidy-base" ;;
    *) echo "$marker" >"$repo/.ci/tidy-base" ;;
  esac
  out=$(cd "$repo" && env -u TALVO_LINT_BASE TALVO_BUILD_DIR=build scripts/lint --tidy-only 2>&1)
  got=$?
  if [ "$got" != "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: status $got (want $want), report lacks \"$text\":" >&2
    echo "$out" | sed 's/^/  /' >&2
    failures=$((failures + 1))
  fi
}
# A branch: counted from where it left main.
plant change
tidy_case "branch, finding before its last commit" none 1 "planted.cpp:4:"
# main as CI's clone has it: counted from the committed marker, or every
# source when the marker names nothing in the history.
plant main
tidy_case "main, marker before the change" base 1 "planted.cpp:4:"
tidy_case "main, no marker" none 1 "planted.cpp:4:"
tidy_case "main, marker outside the history" 0123456789abcdef0123456789abcdef01234567 1 "planted.cpp:4:"
tidy_case "main, marker at the last commit" "$(repo_git rev-parse HEAD)" 0 "[lint] clean"
# Marking records HEAD.
(cd "$repo" && scripts/lint --mark-checked >/dev/null)
if [ "$(cat "$repo/.ci/tidy-base")" != "$(repo_git rev-parse HEAD)" ]; then
  echo "FAIL --mark-checked did not record HEAD" >&2
  failures=$((failures + 1))
fi
exit "$failures"
