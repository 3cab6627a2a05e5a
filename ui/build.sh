#!/usr/bin/env bash
# Installs the front end's packages from the lock file when it changed or
# another Node is in use, then builds the page into OUT_DIR. Serialised:
# several build folders share ui/.
set -euo pipefail
out="${1:?usage: build.sh OUT_DIR}"
cd "$(dirname "$0")"
# shellcheck source=../scripts/node-env.sh
source ../scripts/node-env.sh
node_version="$(node --version 2>/dev/null || echo none)"
if ! kavo_node_fits "$node_version"; then
  echo "ui/build.sh: the front end needs Node $KAVO_NODE_RANGE, this is $node_version: run scripts/install-deps" >&2
  exit 1
fi
exec 9>"${TMPDIR:-/tmp}/kavo-ui-$(pwd | md5sum | cut -c1-12).lock"
flock 9
# npm picks the packages for the Node it runs on (it leaves out an optional
# one, such as the bundler's native binding, whose engines exclude that
# Node), so node_modules is only good for the Node that installed it.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ] ||
  [ "$(cat node_modules/.kavo-node-version 2>/dev/null)" != "$node_version" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.package-lock.json
  echo "$node_version" >node_modules/.kavo-node-version
fi
npx vue-tsc --noEmit
npx vite build --outDir "$out" --emptyOutDir --logLevel warn
