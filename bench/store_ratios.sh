#!/usr/bin/env bash
# The store benchmarks against an older store in one run: this tree's
# bench/store_*_bench.cpp are built a second time against the store of
# COMMIT (by default the commit before the step that split src/ into one
# library per folder), and both binaries run one after the other, benchmark
# by benchmark, on the same machine in the same minutes. Prints each figure
# of the two runs and the ratio now / before.
#
# usage: bench/store_ratios.sh [COMMIT] [BENCH ...]
#   BENCH   store_writers, store_queries (default: both)
# Needs build/ (scripts/build) for this tree's benchmarks and the SQLite
# library both are linked with.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-}
if [ -z "$base" ]; then
  split=$(git log --format=%H --reverse --grep='^Layers: move the shared plumbing' | head -n 1)
  [ -n "$split" ] || { echo "no layers step in the history: name the commit" >&2; exit 2; }
  base=$split^
fi
shift || true
benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=(store_writers store_queries)
build=${BUILD_DIR:-build}
sqlite_dir=node_modules/better-sqlite3/deps/sqlite3
for b in "${benches[@]}"; do
  [ -x "$build/bench/${b}_bench" ] || { echo "no $build/bench/${b}_bench (run scripts/build)" >&2; exit 77; }
done
[ -f "$build/libsqlite3_amalg.a" ] || { echo "no $build/libsqlite3_amalg.a (run scripts/build)" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git archive "$(git rev-parse "$base")" src | tar -x -C "$work"
echo "before: $(git log -1 --format='%h %s' "$base" | cut -c1-100)"
echo "now:    $(git log -1 --format='%h %s' HEAD | cut -c1-100)$(git diff --quiet HEAD -- src bench || echo ' (with uncommitted changes)')"

# The older store and the few plain helpers it calls; the platform folders
# it reaches for paths only are stood in for by empty answers.
sources=()
for f in "$work"/src/store/*.cpp; do
  [ "$(basename "$f")" = commands.cpp ] || sources+=("$f")
done
for f in common/json.cpp common/log.cpp common/env.cpp common/text.cpp common/paths.cpp shell/paths.cpp; do
  [ -f "$work/src/$f" ] && sources+=("$work/src/$f")
done
cat >"$work/stand_ins.cpp" <<'CPP'
#include <filesystem>
#include "common/result.hpp"
namespace talvo::host {
Result<std::filesystem::path> resolve_app_data_dir() { return fail("not in a benchmark"); }
Result<std::filesystem::path> resolve_downloads_dir() { return fail("not in a benchmark"); }
}  // namespace talvo::host
CPP
grep -rqs "resolve_app_data_dir" "$work/src/shell/paths.cpp" && sources+=("$work/stand_ins.cpp")
flags=(-std=c++20 -O2 -g1 -DNDEBUG -DSQLITE_THREADSAFE=1 -I"$work/src" -I"$sqlite_dir")
mkdir -p "$work/obj"
printf '%s\n' "${sources[@]}" |
  xargs -P "${TALVO_JOBS:-2}" -I{} sh -c 'c++ "$@" -c {} -o "'"$work"'/obj/$(echo {} | md5sum | cut -c1-12).o"' _ "${flags[@]}"
for b in "${benches[@]}"; do
  c++ "${flags[@]}" -DTALVO_BENCH_FIXTURES="\"$PWD/tests/fixtures\"" "bench/${b}_bench.cpp" "$work"/obj/*.o \
    "$build/libsqlite3_amalg.a" -lbenchmark -lpthread -ldl -o "$work/${b}_before"
done

# The table of both runs' figures, in a file of its own so that no shell
# quoting reaches into the program.
cat >"$work/table.py" <<'PY'
import re, sys
number = re.compile(r"(-?[0-9][0-9,]*\.?[0-9]*)")
def first(text):
    value = text.split(":", 1)[1] if ":" in text else text[len(number.split(text)[0]):]
    m = number.search(value)
    return float(m.group(1).replace(",", "")) if m else None
print("%-60s %12s %12s %10s" % ("figure", "now", "before", "now/before"))
for line in sys.stdin:
    now, _, before = line.rstrip("\n").partition("\t")
    label = now.split(":")[0].strip() if ":" in now else number.split(now)[0].strip()
    goal = re.search(r"\((goal[^)]*)\)", now)
    a, b = first(now), first(before)
    ratio = "%.2fx" % (a / b) if a is not None and b else "-"
    show = lambda v: "-" if v is None else ("%g" % v)
    print("%-60s %12s %12s %10s  %s" % (label[:60], show(a), show(b), ratio, goal.group(1) if goal else ""))
PY

# The summary lines each benchmark prints after its table: "label: N unit ...".
summary() { grep -E '^[ a-z_A-Z].*[0-9]' "$1" | grep -vE '^(BM_|-|Benchmark|Run on|CPU|Load|  L[0-9])'; }
# Both runs store the same router answer: the one this tree's bench asks
# the fake router for (the older store's build has no fake).
export TALVO_BENCH_ROUTER_ANSWER="$work/router_answer.json"
for b in "${benches[@]}"; do
  echo
  echo "== $b   (load before it:$(uptime | sed 's/.*load average://'))"
  "$build/bench/${b}_bench" >"$work/$b.now" 2>/dev/null
  "$work/${b}_before" >"$work/$b.before" 2>/dev/null
  paste -d '\t' <(summary "$work/$b.now") <(summary "$work/$b.before") | python3 "$work/table.py"
done
