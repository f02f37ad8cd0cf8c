#!/usr/bin/env bash
# Every key and value text the configuration reader looks for is described in
# the README's "Configuration" section.
set -euo pipefail
root="$1"
section="$(sed -n '/^## Configuration/,/^## /p' "$root/README.md")"
missing=0
for key in $(grep -ohE '"[a-z_]+"' "$root"/src/devices/deviceConfig/DevConfig*.cpp | tr -d '"' | sort -u); do
  [ "$key" = invalid ] && continue  # printed for an unknown hardware type, never read
  if ! grep -qE "(\`|\")$key(\`|\")" <<<"$section"; then
    echo "README Configuration does not name: $key"
    missing=1
  fi
done
exit "$missing"
