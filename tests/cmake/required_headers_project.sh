#!/usr/bin/env bash
# The project's own configure step checks the headers that libbiometric's
# headers include, and looks again at every run. A build tree configures; then,
# in a private mount namespace where <sqlite3.h> and <libfprint-2/fprint.h> are
# hidden (as if their packages had been removed since), the same tree stops,
# naming both headers and their packages; back outside, it configures again.
# usage: required_headers_project.sh CMAKE SOURCE_DIR WORK_DIR GENERATOR MAKE_PROGRAM CC CXX
# Exits 77 (skipped) where 'unshare --mount' is not allowed (not root).
set -euo pipefail

if [ "${1:-}" = --hidden ]; then
  # Inside the namespace: hide each header behind one that fails to compile.
  shift
  cxx="$1" hide="$2"
  shift 2
  printf '#error "hidden by the required_headers_project test"\n' >"$hide/hidden.h"
  for header in sqlite3.h libfprint-2/fprint.h; do
    path="$(printf '#include <%s>\n' "$header" | "$cxx" -x c++ -E -H -o /dev/null - 2>&1 |
            sed -n 's/^\. //p' | head -n 1)" || true
    if [ -z "$path" ] || [ ! -f "$path" ]; then
      echo "<$header> is not installed here: nothing to hide" >&2
      exit 1
    fi
    mount --bind "$hide/hidden.h" "$path"
  done
  exec "$@"
fi

cmake="$1" src="$2" work="$3" generator="$4" make="$5" cc="$6" cxx="$7"
if ! unshare --mount true 2>/dev/null; then
  echo "skipped: 'unshare --mount' is not allowed here (run as root)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/hide"
configure=("$cmake" -S "$src" -B "$work/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make"
           -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DBV_TESTS=OFF -DBV_BENCH=OFF)
fail=0

if ! out="$("${configure[@]}" 2>&1)"; then
  echo "the project does not configure with every header there:"
  echo "$out"
  exit 1
fi

if out="$(unshare --mount bash "$0" --hidden "$cxx" "$work/hide" "${configure[@]}" 2>&1)"; then
  echo "the configure step passed with libbiometric's included headers hidden"
  fail=1
fi
flat="$(tr -s ' \n' '  ' <<<"$out")"  # CMake wraps long messages
for want in "libbiometric's headers (package libbiometric-dev) include headers that are not installed" \
            "<sqlite3.h>: install the Debian package libsqlite3-dev" \
            "<libfprint-2/fprint.h>: install the Debian package libfprint-2-dev"; do
  if [[ "$flat" != *"$want"* ]]; then
    echo "the stop does not say \"$want\""
    fail=1
  fi
done
if [ "$fail" -ne 0 ]; then
  echo "-- what the configure step said:"
  echo "$out"
  exit 1
fi

if ! out="$("${configure[@]}" 2>&1)"; then
  echo "the same build tree does not configure again once the headers are back:"
  echo "$out"
  exit 1
fi
rm -rf "$work"
echo "required headers: checked at every configure step of the project"
