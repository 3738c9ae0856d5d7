#!/usr/bin/env bash
# Gives a working directory the program's empty tables, copied from the set
# the build made (tools/tvl_tablebuilder); the program opens its tables and
# never creates them.
#
#   seed-data.sh [DIRECTORY [BUILT_SET]]
#
# DIRECTORY is the working directory (default: the current directory),
# BUILT_SET the directory of the built tables (default: build/release/app/
# data of the source tree). The data files are the files of the built set
# except its database control file (*.tdbd), which is never copied.
#
# - DIRECTORY holds none of the data files: all of them are copied in.
# - It holds all of them: nothing to do.
# - It holds some but not all: the missing ones are named and nothing is
#   copied, since the program would run on half a database (status 1).
# A file is never overwritten. Names are compared ignoring letter case, as
# the engine finds a table's file under any case.
set -euo pipefail

src="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-.}"
built="${2:-$src/build/release/app/data}"

if [ $# -gt 2 ]; then
  echo "usage: seed-data.sh [DIRECTORY [BUILT_SET]]" >&2
  exit 2
fi
if [ ! -d "$target" ]; then
  echo "seed-data.sh: no directory $target" >&2
  exit 2
fi

names=()
if [ -d "$built" ]; then
  while IFS= read -r -d '' file; do
    names+=("$(basename "$file")")
  done < <(find "$built" -mindepth 1 -maxdepth 1 -type f ! -name '*.tdbd' -print0 | sort -z)
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "seed-data.sh: no built tables in $built (build the project first)" >&2
  exit 2
fi

declare -A present=()
while IFS= read -r -d '' entry; do
  name="$(basename "$entry")"
  present["${name,,}"]=1
done < <(find "$target" -mindepth 1 -maxdepth 1 -print0)

missing=()
found=0
for name in "${names[@]}"; do
  if [ -n "${present[${name,,}]:-}" ]; then
    found=$((found + 1))
  else
    missing+=("$name")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$found" -gt 0 ]; then
  echo "seed-data.sh: $target holds only some of the program's tables; missing:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "Nothing was copied." >&2
  exit 1
fi

for name in "${names[@]}"; do
  cp --no-clobber -- "$built/$name" "$target/$name"
done
echo "seed-data.sh: the program's ${#names[@]} empty data files were copied into $target"
