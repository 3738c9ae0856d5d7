#!/usr/bin/env bash
# Sets up, builds and starts Tervalin on the current directory, which the
# program opens as its database. A directory without the program's tables
# gets the empty ones first (scripts/seed-data.sh); one that holds only some
# of them is refused and nothing starts.
set -euo pipefail
here=$(pwd)
src="$(cd "$(dirname "$0")/.." && pwd)"
# Everything that can stop the program is checked before the directory is
# touched: the display first, then the build (set -e ends the script on a
# failed one), and seed-data.sh refuses a partial set without copying.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: there is no display to show Tervalin's windows on (DISPLAY is not set)." >&2
  echo "Start it from a desktop session, or on a virtual display: xvfb-run -a $0" >&2
  exit 1
fi
"$src/scripts/setup.sh"
(cd "$src" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)")
program="$src/build/release/app/tervalin"
if [ ! -x "$program" ]; then
  echo "run.sh: the build made no program at $program" >&2
  exit 1
fi
cd "$here"
if ! "$src/scripts/seed-data.sh" "$here" "$src/build/release/app/data"; then
  echo "run.sh: Tervalin was not started: $here must hold all of the program's tables or none." >&2
  exit 1
fi
exec "$program"
