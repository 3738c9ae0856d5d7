#!/usr/bin/env bash
# Sets up, builds and starts Tervalin on the current directory.
set -euo pipefail
here=$(pwd)
src="$(cd "$(dirname "$0")/.." && pwd)"
"$src/scripts/setup.sh"
(cd "$src" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)")
if [ ! -x "$src/build/release/app/tervalin" ]; then
  echo "The Tervalin program is not built yet: only the database engine exists so far."
  exit 0
fi
cd "$here"
exec "$src/build/release/app/tervalin"
