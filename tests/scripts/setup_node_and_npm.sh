#!/usr/bin/env bash
# scripts/setup's Node.js and npm half, in a copy of the set-up beside a
# small lock, on a PATH of its own: the Debian tools and npm are stand-ins
# that record their calls, and every Debian package counts as installed.
# - npm missing (Debian's nodejs ships none): Debian's npm is installed, and
#   `npm ci` runs on, without the test tools for --run and with them after;
# - a Node.js older than 18 or an npm older than 9: one line saying what to
#   install, at once;
# - an npm fault that is not the registry dropping the download: npm's own
#   message, at once, with no retry.
#   setup_node_and_npm.sh <source dir>
set -uo pipefail
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A tree with the set-up, its package lists and one lock.
tree=$dir/tree
mkdir -p "$tree/scripts"
cp "$src/scripts/setup" "$tree/scripts/"
cp -r "$src/scripts/deps" "$tree/scripts/"
echo '{"name":"t","lockfileVersion":3,"packages":{}}' >"$tree/package-lock.json"

# The PATH: the shell's own tools, and stand-ins for the rest.
bin=$dir/bin
mkdir -p "$bin"
for tool in bash sh env cat cp chmod sed grep sort dirname id sha256sum cut mktemp rm mv sleep find mkdir head tail awk touch; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
calls=$dir/calls
stub() {
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' "$1" "$calls" "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
printf '#!/bin/sh\necho "install ok installed"\n' >"$bin/dpkg-query"
chmod +x "$bin/dpkg-query"
stub sudo 'exec "$@"'
# Debian 12's Node 18, which the whole set-up fetches for the suite's check.
stub apt-cache "echo ' nodejs | 18.20.4+dfsg-1~deb12u3 | http://127.0.0.1:9 bookworm-security/main amd64 Packages'"

# run CASE NODE_MAJOR NPM_VERSION NPM_CI_SCRIPT ARGS...: the set-up once in a
# fresh tree state; its output in $out, status in $status, time in $took. A
# NPM_VERSION of "-9.2.0" means no npm until apt-get installs that one.
run() {
  local name=$1 node_major=$2 npm_version=$3 npm_ci=$4
  shift 4
  rm -rf "$tree/node_modules" "$calls"
  stub node "echo $node_major"
  rm -f "$bin/npm"
  stub npm "case \"\$1\" in --version) echo ${npm_version#-} ;; ci) $npm_ci ;; esac"
  if [ "${npm_version#-}" = "$npm_version" ]; then
    stub apt-get 'exit 0'
  else
    # Debian's npm arrives with apt-get install npm.
    mv "$bin/npm" "$dir/npm.debian"
    stub apt-get "case \" \$* \" in *' install '*' npm '*) cp '$dir/npm.debian' '$bin/npm' ;; esac"
  fi
  local start=$SECONDS
  out=$(PATH=$bin HOME=$dir "$tree/scripts/setup" "$@" 2>&1)
  status=$?
  took=$((SECONDS - start))
  case_name=$name
}
called() { grep -q -- "$1" "$calls" 2>/dev/null; }

run "npm missing, --run" 18 -9.2.0 'mkdir -p node_modules' --run
[ "$status" = 0 ] || fail "$case_name: status $status: $out"
called 'apt-get install .* npm' || fail "$case_name: Debian's npm was not installed: $(cat "$calls")"
called '^npm ci --omit=dev ' || fail "$case_name: no npm ci without the test tools: $(cat "$calls")"
called 'apt-get download' && fail "$case_name: a run set-up fetched the suite's Node 18: $(cat "$calls")"

run "npm missing, whole set-up" 18 -9.2.0 'mkdir -p node_modules'
[ "$status" = 0 ] || fail "$case_name: status $status: $out"
called '^npm ci --ignore-scripts' || fail "$case_name: no npm ci with the test tools: $(cat "$calls")"
called 'omit' && fail "$case_name: the test tools were left out: $(cat "$calls")"
called '^apt-get download -qq nodejs=18.20.4+dfsg-1~deb12u3 libnode108=18.20.4+dfsg-1~deb12u3' ||
  fail "$case_name: Debian's Node 18 was not fetched for the suite: $(cat "$calls")"

for c in "16|9.2.0|Node.js 18 or newer" "18|8.19.4|npm 9 or newer"; do
  IFS='|' read -r node_major npm_version want <<<"$c"
  run "Node $node_major, npm $npm_version" "$node_major" "$npm_version" 'mkdir -p node_modules' --run
  [ "$status" != 0 ] || fail "$case_name: the set-up passed"
  [ "$(echo "$out" | grep -c .)" = 1 ] && echo "$out" | grep -q "needs $want: install Debian's" ||
    fail "$case_name: not one line naming what to install: $out"
  called '^npm ci' && fail "$case_name: npm ci ran"
done

run "a lock npm refuses" 18 9.2.0 'echo "npm ERR! code EUSAGE" >&2; exit 1' --run
[ "$status" != 0 ] || fail "$case_name: the set-up passed"
echo "$out" | grep -q 'npm ERR! code EUSAGE' || fail "$case_name: npm's message is not shown: $out"
[ "$(grep -c '^npm ci' "$calls")" = 1 ] || fail "$case_name: npm ci was tried again: $(cat "$calls")"
[ "$took" -lt 5 ] || fail "$case_name: it took $took s"

[ "$failures" = 0 ] && echo "PASSED" || exit 1
