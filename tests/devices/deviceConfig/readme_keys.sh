#!/usr/bin/env bash
# Every key and value text the configuration reader looks for is described in
# the README's "Configuration" section, and the README names the one path the
# driver reads its configuration from (kConfigFile of src/bvbio_paths.h, which
# is also where the build installs it), and no other folder for it, and quotes
# the driver's log lines with the path spelled as the driver writes it; its
# "Installing" names every firmware image of src/devices/firmware/FirmwareList.def.
# Its packager's build uses a tree of its own (none that scripts/test or
# scripts/demo configure) and a vendor id in the form the build reads.
# usage: readme_keys.sh SOURCE_DIR [CMAKE]
set -euo pipefail
root="$1"
cmake="${2:-cmake}"
section="$(sed -n '/^## Configuration/,/^## /p' "$root/README.md")"
missing=0
for key in $(grep -ohE '"[a-z_]+"' "$root"/src/devices/deviceConfig/DevConfig*.cpp | tr -d '"' | sort -u); do
  [ "$key" = invalid ] && continue  # printed for an unknown hardware type, never read
  if ! grep -qE "(\`|\")$key(\`|\")" <<<"$section"; then
    echo "README Configuration does not name: $key"
    missing=1
  fi
done

# The read path as the driver spells it (its log lines show it so), and with
# the folder's doubled slash written once as the README names the file.
spelled="$(sed -n 's/.*kConfigFile\[\] = "\([^"]*\)";.*/\1/p' "$root/src/bvbio_paths.h")"
path="$(tr -s / <<<"$spelled")"
if [ -z "$path" ]; then
  echo "cannot read kConfigFile from src/bvbio_paths.h"
  exit 1
fi
folder="${path%/*}/"
for heading in Installing Configuration; do
  text="$(sed -n "/^## $heading/,/^## /p" "$root/README.md")"
  if ! grep -qF "\`$path\`" <<<"$text"; then
    echo "README $heading does not name the configuration file the driver reads: $path"
    missing=1
  fi
done
# Any other file or folder named like a configuration place is a second path.
while read -r other; do
  if [ "$other" != "$path" ] && [ "$other" != "$folder" ]; then
    echo "README names a configuration place the driver does not read: $other"
    missing=1
  fi
done < <(grep -ohE '/etc/biometric-auth/extra\.conf\.d/+[^`" ):]*' "$root/README.md" | tr -s / | sort -u)
# A quoted log line ("cannot read configuration <file>: ...", "configuration
# <file>: ...") shows the path as the driver writes it, so that searching the
# journal for the README's text finds the line; "Configuration" quotes one.
while read -r quoted; do
  if [ "$quoted" != "$spelled" ]; then
    echo "README quotes a log line with the path $quoted; the driver writes $spelled"
    missing=1
  fi
done < <(grep -ohE 'configuration /etc/biometric-auth/extra\.conf\.d/+[^`" ):]*' "$root/README.md" | sed 's/^configuration //' | sort -u)
config_text="$(sed -n '/^## Configuration/,/^## /p' "$root/README.md")"
if ! grep -qF "configuration $spelled" <<<"$config_text"; then
  echo "README Configuration quotes no log line with the path as the driver writes it: $spelled"
  missing=1
fi
# "Installing" names every firmware image a packager builds in.
installing="$(sed -n '/^## Installing/,/^## /p' "$root/README.md")"
for image in $(sed -n 's/^BV_FIRMWARE(\([A-Za-z0-9_]*\),.*/\1/p' "$root/src/devices/firmware/FirmwareList.def"); do
  if ! grep -qF "\`$image\`" <<<"$installing"; then
    echo "README Installing does not name the firmware image: $image"
    missing=1
  fi
done
# The packager's tree is none of the scripts' trees.
package_tree="$(grep -oE 'cmake -S \. -B [^ ]+' <<<"$installing" | head -n 1 | awk '{print $5}')"
if [ -z "$package_tree" ]; then
  echo "README Installing has no packager's configure line (cmake -S . -B ...)"
  missing=1
fi
script_trees="$(grep -ohE -e '-B "\$build/[a-z]+"' "$root/scripts/test" | sed -E 's/.*\$build\/([a-z]+)"/\1/'
                grep -ohE 'build=.*\}/[a-z]+"' "$root/scripts/demo" | sed -E 's/.*\}\/([a-z]+)"/\1/')"
[ -n "$script_trees" ] || { echo "cannot read the build trees of scripts/test and scripts/demo"; exit 1; }
for tree in $(sort -u <<<"$script_trees"); do
  if [ "$package_tree" = "build/$tree" ]; then
    echo "README's packager builds in build/$tree, a tree scripts/test or scripts/demo configure with their own settings"
    missing=1
  fi
done
# The vendor id the packager's line sets is one the build accepts.
vendor="$(sed -n 's/^vendor=\([^ ]*\).*/\1/p' <<<"$installing" | head -n 1)"
if [ -z "$vendor" ] || ! "$cmake" -DSOURCE_DIR="$root" -DTEXT="$vendor" -P "$root/tests/cmake/vendor_id.cmake" >/dev/null 2>&1; then
  echo "README's packager line sets a vendor id the build does not read: '$vendor'"
  missing=1
fi
if grep -q 'BV_INSTALL_CONFIG_DIR' "$root/README.md"; then
  echo "README names BV_INSTALL_CONFIG_DIR, which is no setting"
  missing=1
fi
exit "$missing"
