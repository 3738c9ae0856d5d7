#!/usr/bin/env bash
# run.sh started where no display exists must stop with a failure and leave
# the clerk's directory exactly as it was: no tables seeded, nothing built
# into it.
set -euo pipefail
run="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$run") >/dev/null 2>"$dir.err" || status=$?
err=$(cat "$dir.err"); rm -f "$dir.err"
if [ "$status" -eq 0 ]; then
  echo "run.sh succeeded without a display" >&2
  exit 1
fi
if [ -n "$(find "$dir" -mindepth 1 -print -quit)" ]; then
  echo "run.sh changed the directory before refusing to start:" >&2
  find "$dir" -mindepth 1 | head >&2
  exit 1
fi
case "$err" in
  *"no display"*) ;;
  *) echo "run.sh did not say why it stopped: $err" >&2; exit 1 ;;
esac
