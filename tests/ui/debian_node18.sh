#!/usr/bin/env bash
# The front end and a report with Debian 12's own Node.js 18, the oldest
# Node the README promises: its nodejs and libnode108 packages, which
# scripts/setup fetches into the build folder, are unpacked into a scratch
# folder, whatever Node the machine runs. A module
# form or a language feature Node 18 cannot read fails here, not on a user's
# stock Debian 12.
#
# usage: debian_node18.sh SOURCE_DIR DEBS_DIR SCRATCH_DIR BUILT_DIST RENDER_TOOL [BUILD ARGUMENT...]
# BUILT_DIST is the build's own front end, which Node 18 must reproduce file
# for file from the same arguments.
set -euo pipefail

src=${1:?source folder}
debs_root=${2:?the packages folder}
scratch=${3:?scratch folder}
built=${4:?the built front end}
render=${5:?talvo-render-report}
shift 5

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The packages scripts/setup fetched: the one version folder it completed.
debs=$(find "$debs_root" -mindepth 2 -maxdepth 2 -name .complete -printf '%h\n' 2>/dev/null | head -n 1)
[ -n "$debs" ] || fail "no Debian nodejs 18 packages in $debs_root: run scripts/setup"
version=$(basename "$debs")

root=$scratch/root
rm -rf "$root" "$scratch/bin" "$scratch/dist" "$scratch/report"
mkdir -p "$root" "$scratch/bin" "$scratch/report"
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
# Debian's Node reads its shared JavaScript (the module lexer, acorn, undici)
# from /usr/share/nodejs, which scripts/deps/ui.test.apt installs.
cat >"$scratch/bin/node" <<EOF
#!/bin/sh
LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH} exec $root/usr/bin/node "\$@"
EOF
chmod +x "$scratch/bin/node"
export PATH=$scratch/bin:$PATH

node_version=$(node --version 2>&1) || fail "the unpacked Node does not start: $node_version"
case "$node_version" in v18.*) ;; *) fail "the unpacked Node says $node_version, not 18" ;; esac
echo "Node $node_version from nodejs $version"

node "$src/ui/build.mjs" --src "$src/ui" --out "$scratch/dist" --cpp "$scratch/ui_assets.cpp" \
  --modules "$src/node_modules" "$@" || fail "Node 18 could not build the front end"
diff -rq "$built" "$scratch/dist" || fail "Node 18 built other pages than the build's own Node"

# The report helper runs under whichever node is first on PATH.
out=$scratch/report/report.pdf
"$render" "$src/tests/fixtures/report/minimal-payload.json" "$src/tests/fixtures/report/minimal-images.json" "$out" ||
  fail "no report with Node 18"
[ "$(head -c 5 "$out")" = "%PDF-" ] || fail "the report with Node 18 is not a PDF"
echo "front end and report built with Node $node_version"
