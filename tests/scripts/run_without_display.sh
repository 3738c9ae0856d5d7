#!/usr/bin/env bash
# run.sh started where the program cannot run must stop with a failure, say
# why, and leave the clerk's directory exactly as it was: no tables seeded,
# nothing built into it. The script runs from a copy of the scripts folder
# whose setup step only leaves a mark, so a refusal that comes too late
# shows as that mark (and never sets up or builds anything).
set -euo pipefail
run="$1"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
mkdir -p "$work/src/scripts"
cp "$run" "$work/src/scripts/run.sh"
cat >"$work/src/scripts/setup.sh" <<'STUB'
#!/usr/bin/env bash
: >"$(dirname "$0")/setup-ran"
exit 1
STUB
chmod +x "$work/src/scripts/run.sh" "$work/src/scripts/setup.sh"

# A search path without xdpyinfo: run.sh then looks for the server's socket.
mkdir "$work/tools"
for tool in bash dirname; do ln -s "$(command -v "$tool")" "$work/tools/$tool"; done

# A display number no X server uses.
dead=987
while [ -e "/tmp/.X11-unix/X$dead" ]; do dead=$((dead + 1)); done

failures=0
# check NAME EXPECTED-TEXT ENV... : runs run.sh in a fresh directory.
check() {
  local name="$1" expected="$2"
  shift 2
  local dir="$work/clerk-$name" status=0 err
  mkdir -p "$dir"
  if [ "$name" = unwritable ]; then chmod a-w "$dir"; fi
  rm -f "$work/src/scripts/setup-ran"
  (cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" \
    "$work/src/scripts/run.sh") >/dev/null 2>"$work/err" || status=$?
  err=$(cat "$work/err")
  if [ "$status" -eq 0 ]; then
    echo "$name: run.sh succeeded" >&2
    failures=$((failures + 1))
  fi
  if [ -n "$(find "$dir" -mindepth 1 -print -quit)" ]; then
    echo "$name: run.sh changed the directory before refusing to start:" >&2
    find "$dir" -mindepth 1 | head >&2
    failures=$((failures + 1))
  fi
  if [ -e "$work/src/scripts/setup-ran" ]; then
    echo "$name: run.sh set up and built before it refused" >&2
    failures=$((failures + 1))
  fi
  case "$err" in
    *"$expected"*) ;;
    *) echo "$name: run.sh did not say why it stopped: $err" >&2; failures=$((failures + 1)) ;;
  esac
}

check unset "no display"
check dead-x11 "no display" DISPLAY=":$dead" PATH="/usr/bin:/bin"
check dead-x11-socket "no display" DISPLAY=":$dead" PATH="$work/tools"
check dead-wayland "no display" WAYLAND_DISPLAY="tervalin-none-$dead" XDG_RUNTIME_DIR="$work"
# root writes anywhere; only another user sees the directory as read-only.
if [ "$(id -u)" -ne 0 ]; then
  check unwritable "cannot write" QT_QPA_PLATFORM=offscreen
fi
exit $(( failures > 0 ))
