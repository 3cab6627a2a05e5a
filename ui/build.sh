#!/usr/bin/env bash
# Installs the front end's packages from the lock file when it changed, then
# builds the page into OUT_DIR. Serialised: several build folders share ui/.
set -euo pipefail
out="${1:?usage: build.sh OUT_DIR}"
cd "$(dirname "$0")"
exec 9>"${TMPDIR:-/tmp}/kavo-ui-$(pwd | md5sum | cut -c1-12).lock"
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.package-lock.json
fi
npx vue-tsc --noEmit
npx vite build --outDir "$out" --emptyOutDir --logLevel warn
