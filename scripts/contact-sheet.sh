#!/usr/bin/env bash
# Makes one contact sheet of the windows' screenshots, each labelled with its
# file name, so that the whole program can be seen at once:
#   scripts/contact-sheet.sh [screenshot-folder] [sheet.png]
# The folder defaults to the layout tests' screenshots of the asan build;
# the sheet goes beside the folder as <folder>-sheet.png.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/asan/screenshots/layout}
sheet=${2:-${dir%/}-sheet.png}
if ! command -v montage >/dev/null; then
  echo "montage (ImageMagick) is missing: run scripts/setup.sh" >&2
  exit 1
fi
shopt -s nullglob
shots=("$dir"/*.png)
if [ ${#shots[@]} -eq 0 ]; then
  echo "no screenshots in $dir: run the tests first" >&2
  exit 1
fi
# Tiles of at most 400 x 300 pixels, six to a row, the name under each.
montage -label '%t' -pointsize 11 "${shots[@]}" -geometry '400x300>+6+6' -tile 6x \
  -background '#f0f0f0' "$sheet"
echo "$sheet: ${#shots[@]} windows"
