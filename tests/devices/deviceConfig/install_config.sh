#!/usr/bin/env bash
# `cmake --install` puts the default configuration at the one path the driver
# reads (kConfigFile of src/bvbio_paths.h), byte for byte the file the build
# wrote. usage: install_config.sh CMAKE SOURCE_DIR BUILD_DIR
set -euo pipefail
cmake="$1" root="$2" build="$3"
path="$(sed -n 's/.*kConfigFile\[\] = "\([^"]*\)";.*/\1/p' "$root/src/bvbio_paths.h")"
[ -n "$path" ] || { echo "cannot read kConfigFile from src/bvbio_paths.h"; exit 1; }
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" "$cmake" --install "$build" --component config >/dev/null
if ! cmp -s "$build/data/brintavel-k730r.json" "$stage$path"; then
  echo "the configuration is not installed where the driver reads it ($path); installed:"
  (cd "$stage" && find . -type f)
  exit 1
fi
extra="$(cd "$stage" && find . -type f | wc -l)"
[ "$extra" -eq 1 ] || { echo "the config component installs $extra files, not one"; exit 1; }
