#!/usr/bin/env bash
# Sets up, builds and starts Tervalin on the current directory, which the
# program opens as its database. A directory without the program's tables
# gets the empty ones first (scripts/seed-data.sh); one that holds only some
# of them is refused and nothing starts.
set -euo pipefail
here=$(pwd)
src="$(cd "$(dirname "$0")/.." && pwd)"
# Everything that can stop the program is checked before the directory is
# touched: a display that answers, a directory the program can write its
# lock files into, then the build (set -e ends the script on a failed one),
# and seed-data.sh refuses a partial set without copying.
no_display() {
  echo "run.sh: there is no display to show Tervalin's windows on ($1)." >&2
  echo "Start it from a desktop session, or on a virtual display: xvfb-run -a $0" >&2
  exit 1
}
if [ -n "${QT_QPA_PLATFORM:-}" ]; then
  : # Qt is told where to draw (offscreen, vnc, ...)
elif [ -n "${DISPLAY:-}" ]; then
  if command -v xdpyinfo >/dev/null 2>&1; then
    timeout 10 xdpyinfo >/dev/null 2>&1 || no_display "no X server answers at DISPLAY=$DISPLAY"
  elif [[ "$DISPLAY" =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]]; then
    [ -S "/tmp/.X11-unix/X${BASH_REMATCH[2]}" ] ||
      no_display "no X server listens at DISPLAY=$DISPLAY"
  fi
elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
  socket="$WAYLAND_DISPLAY"
  [[ "$socket" = /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
  [ -S "$socket" ] || no_display "no compositor listens at WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
else
  no_display "DISPLAY is not set"
fi
if [ ! -w "$here" ] || [ ! -x "$here" ]; then
  echo "run.sh: Tervalin cannot write its tables' lock files into $here; nothing was started." >&2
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
