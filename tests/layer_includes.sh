#!/usr/bin/env bash
# Holds the build to the layer order (cmake/Layers.cmake).
#   layer_includes.sh allowed|forbidden HEADER COMPILER [FLAG]...
#     compiles one '#include "HEADER"' with FLAGS (a layer's include directories), run in that
#     layer's folder as a file of it would be: an allowed header must compile, a forbidden one
#     must fail because the header is not found (any other failure is a fault of this check).
#   layer_includes.sh relative SRC
#     no file under SRC includes by a relative or absolute path, which would step around the
#     layers' include directories.
set -uo pipefail
mode=$1
if [ "$mode" = relative ]; then
  if found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<](\.\.|/)' "$2"); then
    echo "$found"
    echo "FAIL: these includes step around the layers' include directories"
    exit 1
  fi
  echo "ok: no include under $2 by a relative or absolute path"
  exit 0
fi
header=$2
shift 2
out=$(printf '#include "%s"\n' "$header" | "$@" -std=c++20 -fsyntax-only -x c++ - 2>&1)
rc=$?
case $mode in
  allowed)
    if [ $rc -eq 0 ]; then echo "ok: $header compiles here"; exit 0; fi
    echo "$out"
    echo "FAIL: $header is allowed here but does not compile"
    ;;
  forbidden)
    if [ $rc -ne 0 ] && grep -F "$header" <<<"$out" | grep -Eq 'No such file|file not found'; then
      echo "ok: $header is not found here: $(head -n 1 <<<"$out")"
      exit 0
    fi
    echo "$out"
    echo "FAIL: $header is forbidden here but was not refused as a missing file (exit $rc)"
    ;;
  *) echo "layer_includes.sh: unknown mode $mode" >&2 ;;
esac
exit 1
