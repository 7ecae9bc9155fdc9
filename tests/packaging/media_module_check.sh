#!/usr/bin/env bash
# The media module takes the program's own classes from the program when it is loaded:
# every symbol it leaves undefined must be exported by the program or come from a library
# the module itself links. A class the program stopped linking would otherwise make the
# module fail to load on a person's machine. Usage: media_module_check.sh PROGRAM MODULE
set -euo pipefail
export LC_ALL=C
PROGRAM="$1"
MODULE="$2"
DEFINED="$(mktemp)"
trap 'rm -f "$DEFINED"' EXIT
defined() { nm -D --defined-only "$1" | awk '{sub(/@.*/, "", $3); print $3}'; }
{
  defined "$PROGRAM"
  for lib in $(ldd "$MODULE" | awk '/=>/ {print $3}'); do defined "$lib"; done
} | sort -u >"$DEFINED"
# Strong undefined references only ("U"): weak ones ("w") may stay unresolved.
needed=$(nm -D --undefined-only "$MODULE" | awk '$1 == "U" {sub(/@.*/, "", $2); print $2}' | sort -u)
missing=$(comm -23 <(echo "$needed") "$DEFINED")
if [ -n "$missing" ]; then
  echo "symbols the media module needs and nothing provides:" >&2
  echo "$missing" | c++filt >&2
  exit 1
fi
echo "media module resolves all $(echo "$needed" | wc -l) symbols it needs"
