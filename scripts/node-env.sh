# Sourced by every script that runs node, npm or npx. The front end's tool
# chain (Vite and its bundler) runs on Node ^20.19 or >=22.12 only, and npm
# quietly leaves out the bundler's native part under an older one. A machine
# whose own Node and npm fit keeps them; otherwise the Node that
# scripts/install-deps put into .tools/node goes first on PATH.
# shellcheck shell=bash disable=SC2034  # the settings are for the scripts that source this

KAVO_NODE_VERSION=22.23.3
KAVO_NPM_VERSION=10.9.11
KAVO_NODE_RANGE="^20.19.0 || >=22.12.0"
KAVO_NODE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node"
KAVO_NODE_BIN="$KAVO_NODE_DIR/node_modules/.bin"

# kavo_node_fits VERSION: whether VERSION ("v22.12.0" or "22.12.0") is in
# KAVO_NODE_RANGE.
kavo_node_fits() {
  local major minor
  IFS=. read -r major minor _ <<<"${1#v}"
  [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] || return 1
  major=$((10#$major)) minor=$((10#$minor))
  ((major == 20 && minor >= 19 || major == 22 && minor >= 12 || major > 22))
}

# Whether the machine's own node and npm, ours left out of PATH, are there
# and that Node fits.
kavo_machine_node_fits() {
  local PATH="${PATH//"$KAVO_NODE_BIN:"/}"
  command -v npm >/dev/null && kavo_node_fits "$(node --version 2>/dev/null)"
}

if [ -x "$KAVO_NODE_BIN/node" ] && [[ ":$PATH:" != *":$KAVO_NODE_BIN:"* ]] && ! kavo_machine_node_fits; then
  export PATH="$KAVO_NODE_BIN:$PATH"
fi
