#!/usr/bin/env bash
# Configures (once) and builds the project incrementally in build/.
set -euo pipefail

build_project() {
  local root="$1"
  if [ ! -f "$root/build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$root/build" -j "$(nproc)"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  build_project "$(cd "$(dirname "$0")/.." && pwd)"
fi
