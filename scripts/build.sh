#!/usr/bin/env bash
# Configures (once) and builds the project incrementally, in build/ unless another
# folder is named; further arguments go to the first configure.
set -euo pipefail

build_project() {
  local root="$1"
  local dir="${2:-$root/build}"
  shift $(( $# < 2 ? $# : 2 ))
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    # Optimised, with line tables (enough for profiles and stack traces); full debug info
    # makes every build a fifth slower.
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@"
  fi
  cmake --build "$dir" -j "$(nproc)"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  build_project "$(cd "$(dirname "$0")/.." && pwd)"
fi
