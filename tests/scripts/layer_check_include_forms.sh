#!/usr/bin/env bash
# The layer check on what the compiler really opened: a store/ source that
# reaches collector/ is refused whichever include form it uses, and one that
# stays on common/ passes, and host/serve/ reaches only the bridge, the GLib
# owners and common/. The process's host is looked up only in host/ and
# app/: below them, its header is refused like any other upward include.
#   layer_check_include_forms.sh <source dir> <C++ compiler>
set -uo pipefail
src=$1
cxx=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A planted source in store/ of a copy of src/ whose other folders are the real ones.
mkdir -p "$dir/src/store"
layers=()
for d in "$src"/src/*/; do
  name=$(basename "$d")
  layers+=("$name")
  [ "$name" = store ] || ln -s "$src/src/$name" "$dir/src/$name"
done
layer_names=$(IFS=,; echo "${layers[*]}")

failures=0
# The planted source checked as layer $1 that may include $2.
# Cases: include line | expected status (0 passes, 1 refused) | the header the refusal names
check_cases() {
  local layer=$1 allowed=$2
  while IFS='|' read -r line want named; do
    printf '%s\n' "$line" >"$dir/src/store/planted.cpp"
    rm -f "$dir"/planted.o*
    if ! "$src/cmake/keep-includes.sh" "$cxx" -std=c++20 -I "$dir/src" -E -MD -MF "$dir/planted.o.d" \
      "$dir/src/store/planted.cpp" -o /dev/null; then
      echo "FAIL $line: did not compile" >&2
      failures=$((failures + 1))
      continue
    fi
    out=$(cmake -DTALVO_CHECK_LAYER="$layer" -DTALVO_CHECK_ALLOWED="$allowed" -DTALVO_CHECK_OBJECTS="$dir/planted.o" \
      -DTALVO_SOURCE_ROOT="$dir/src" -DTALVO_LAYER_NAMES_ARG="$layer_names" -P "$src/cmake/check_layers.cmake" 2>&1)
    got=$([ $? = 0 ] && echo 0 || echo 1)
    if [ "$got" != "$want" ] || { [ "$want" = 1 ] && ! grep -qF "includes $named" <<<"$out"; }; then
      echo "FAIL $line: status $got (want $want):" >&2
      echo "$out" | sed 's/^/  /' >&2
      failures=$((failures + 1))
    fi
  done
}

check_cases store store,common <<'CASES'
#include <collector/state.hpp>|1|collector/state.hpp
#include "collector/state.hpp"|1|collector/state.hpp
#include "../collector/state.hpp"|1|collector/state.hpp
#include "host/current.hpp"|1|host/current.hpp
#include "common/result.hpp"|0|
#include "common/host.hpp"|0|
CASES

# A part held below its folder's layer: the server of host/serve/ may reach
# the bridge and common/, not the rest of host/ nor the folders host/ builds on.
check_cases host/serve common,host/serve,host/bridge.hpp <<'CASES'
#include "host/bridge.hpp"|0|
#include "host/serve/limits.hpp"|0|
#include "common/result.hpp"|0|
#include "host/context.hpp"|1|host/context.hpp
#include "../host/current.hpp"|1|host/current.hpp
#include "account/secrets.hpp"|1|account/secrets.hpp
CASES

# The host interface alone does not reach the process's host: a call below
# host/ and app/ has nothing to call.
printf '#include "common/host.hpp"\nvoid planted() { (void)talvo::host::current(); }\n' >"$dir/src/store/planted.cpp"
if "$cxx" -std=c++20 -I "$dir/src" -fsyntax-only "$dir/src/store/planted.cpp" 2>/dev/null; then
  echo "FAIL host::current() through common/host.hpp compiled in store/" >&2
  failures=$((failures + 1))
fi
exit "$failures"
