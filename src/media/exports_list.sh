#!/bin/sh
# Writes the linker's dynamic list for the program: the symbols the media module leaves
# undefined, so that the program exports exactly the classes the module takes from it
# (exporting all of them would make its symbol table several times larger, and every
# library's symbol lookups at start-up slower). Usage: exports_list.sh MODULE OUT
set -eu
{
  echo '{'
  # Versioned names (Qt, the C and C++ libraries) come from the system's libraries.
  nm -D --undefined-only "$1" | awk '$1 == "U" && $2 !~ /@/ {print "  " $2 ";"}'
  echo '};'
} >"$2.tmp"
mv "$2.tmp" "$2"
