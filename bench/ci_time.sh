#!/usr/bin/env bash
# The CI run as a new machine does it: a clean clone of this checkout's HEAD,
# `.ci/run` with an empty home, no compiler cache, on two cores (cpu 0 and 1
# unless TALVO_CI_CPUS names others). Prints the wall time of set-up, build
# and tests, and the suite's own last line.
#
#   bench/ci_time.sh [--cpus LIST] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${TALVO_CI_CPUS:-0,1}
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: bench/ci_time.sh [--cpus LIST] [--keep]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/talvo-ci-time.XXXXXX")
home=$work/home
mkdir -p "$home"
git clone -q --no-hardlinks "$PWD" "$work/clone"
git -C "$work/clone" checkout -q "$(git rev-parse HEAD)"
log=$work/ci.log
ncpu=$(echo "$cpus" | tr ',' '\n' | awk -F- '{ n += (NF == 2 ? $2 - $1 + 1 : 1) } END { print n }')

echo "ci_time: clean clone of $(git rev-parse --short HEAD) on cpus $cpus ($ncpu), empty home, no compiler cache"
start=$SECONDS
set +e
(cd "$work/clone" && env -i HOME="$home" PATH="$PATH" CI=true CCACHE_DISABLE=1 TALVO_JOBS="$ncpu" \
   taskset -c "$cpus" bash .ci/run) >"$log" 2>&1
status=$?
set -e
total=$((SECONDS - start))

fmt() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
for phase in setup lint build tests; do
  s=$(sed -nE "s/^\[test\] $phase took ([0-9]+) s$/\1/p" "$log" | tail -1)
  printf '%-6s %s\n' "$phase" "$( [ -n "$s" ] && fmt "$s" || echo '?')"
done
printf '%-6s %s\n' total "$(fmt "$total")"
echo "suite: $(tail -1 "$log")   (exit status $status)"
echo "log: $log"
if [ "$keep" -eq 0 ] && [ "$status" -eq 0 ]; then rm -rf "$work/clone" "$home"; fi
exit "$status"
