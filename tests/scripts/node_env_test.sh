#!/usr/bin/env bash
# Which Node the scripts use and when the front end's packages are installed
# again, with stand-in node, npm and npx programs on a PATH of their own.
#   tests/scripts/node_env_test.sh   (exits non-zero on the first wrong answer)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A copy of the two scripts in the repository's layout.
mkdir -p "$work/repo/scripts" "$work/repo/ui"
cp "$repo/scripts/node-env.sh" "$work/repo/scripts/"
cp "$repo/ui/build.sh" "$work/repo/ui/"
ours="$work/repo/.tools/node/node_modules/.bin"

# The few system programs the scripts use, and nothing else: no real node or npm.
mkdir -p "$work/sys"
for p in bash cat cut dirname flock md5sum mkdir touch; do ln -s "$(command -v "$p")" "$work/sys/$p"; done

# fake_node DIR VERSION [npm]: a node that says VERSION, and an npm (which
# records its arguments in $work/npm.log) and npx when asked.
fake_node() {
  mkdir -p "$1"
  printf '#!/bin/sh\necho %s\n' "$2" >"$1/node"
  if [ "${3:-}" = npm ]; then
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nmkdir -p node_modules\ntouch node_modules/.package-lock.json\n' "$2" "$work/npm.log" >"$1/npm"
    printf '#!/bin/sh\n' >"$1/npx"
  fi
  chmod +x "$1"/*
}

# 1. Which versions the front end accepts (its tool chain: ^20.19.0 || >=22.12.0).
# shellcheck source=../../scripts/node-env.sh
PATH="$work/sys" source "$work/repo/scripts/node-env.sh"
while read -r version expected; do
  got=no
  kavo_node_fits "$version" && got=yes
  [ "$got" = "$expected" ] || fail "kavo_node_fits $version: $got, expected $expected"
done <<'CASES'
v18.20.4 no
v20.18.3 no
v20.19.0 yes
v20.20.2 yes
v21.7.3  no
v22.11.0 no
v22.12.0 yes
22.23.3  yes
v24.1.0  yes
v100.0.0 yes
none     no
CASES
kavo_node_fits "" && fail "kavo_node_fits with no version: yes"

# 2. Which node the scripts run: the machine's when it fits and has npm,
# else ours when it is there; sourcing twice changes nothing more.
while read -r machine machine_npm ours_there expected; do
  rm -rf "$work/machine" "$work/repo/.tools"
  [ "$machine" = - ] || fake_node "$work/machine" "$machine" "$machine_npm"
  [ "$ours_there" = yes ] && fake_node "$ours" v22.23.3 npm
  got="$(PATH="$work/machine:$work/sys" bash -c '
    source "$1/scripts/node-env.sh"; source "$1/scripts/node-env.sh"
    n=0; IFS=: read -ra dirs <<<"$PATH"
    for d in "${dirs[@]}"; do [[ "$d" == */.tools/* ]] && n=$((n + 1)); done
    echo "$(node --version 2>/dev/null || echo none) $n"' - "$work/repo")"
  [ "$got" = "$expected" ] || fail "machine node $machine (npm: $machine_npm), ours: $ours_there: ran \"$got\", expected \"$expected\""
done <<'CASES'
v18.20.4 npm yes v22.23.3 1
v18.20.4 -   yes v22.23.3 1
v20.20.2 npm yes v20.20.2 0
v22.12.0 -   yes v22.23.3 1
-        -   yes v22.23.3 1
v18.20.4 npm no  v18.20.4 0
CASES

# 3. ui/build.sh: npm ci on the first build, again when the lock file or the
# Node changed, not otherwise; a Node that is too old stops it before npm.
cd "$work/repo/ui"
echo '{}' >package-lock.json
rm -rf "$work/repo/.tools"
step=0
while read -r what version expected; do
  step=$((step + 1))
  rm -rf "$work/machine" "$work/npm.log"
  fake_node "$work/machine" "$version" npm
  [ "$what" = lock-changed ] && touch -d '1 minute ago' node_modules/.package-lock.json
  status=0
  out="$(PATH="$work/machine:$work/sys" TMPDIR="$work" bash build.sh "$work/dist" 2>&1)" || status=$?
  ran="$(cut -d' ' -f1-2 "$work/npm.log" 2>/dev/null || echo none)"
  case "$expected" in
    ci) [ "$status" = 0 ] && [ "$ran" = "$version ci" ] || fail "step $step ($what, $version): npm \"$ran\", status $status: $out" ;;
    none) [ "$status" = 0 ] && [ "$ran" = none ] || fail "step $step ($what, $version): npm \"$ran\", status $status: $out" ;;
    refused)
      [ "$status" != 0 ] && [ "$ran" = none ] && [[ "$out" == *"needs Node ^20.19.0 || >=22.12.0, this is $version"* ]] ||
        fail "step $step ($what, $version): npm \"$ran\", status $status: $out" ;;
  esac
done <<'CASES'
first-build    v20.20.2 ci
same           v20.20.2 none
node-changed   v22.23.3 ci
same           v22.23.3 none
lock-changed   v22.23.3 ci
node-too-old   v18.20.4 refused
back-to-before v20.20.2 ci
CASES

((failures == 0)) || exit 1
echo "node_env_test: all cases pass"
