#!/usr/bin/env bash
# The README's "What the system drives" and the factory table kCOSTypes
# (src/COSAPI/COSFactory.cpp) name the same COS types: every type with a Core
# class in exactly one row of the family table, every type without one in the
# list of types without classes, and no number that is not a COS type.
set -euo pipefail
root="$1"
section="$(sed -n '/^## What the system drives/,/^## /p' "$root/README.md")"

# "/* 229 */ {123, "MassCommonCore", ...}" rows: the number and whether a class is named.
table="$(sed -n 's#^ *\/\* *\([0-9][0-9]*\) \*\/ *{[0-9][0-9]*, *\([^,]*\),.*#\1 \2#p' "$root/src/COSAPI/COSFactory.cpp")"
[ "$(wc -l <<<"$table")" -eq 256 ] || { echo "cannot read 256 rows of kCOSTypes"; exit 1; }
with_class="$(awk '$2 != "nullptr" {print $1}' <<<"$table" | sort)"
without_class="$(awk '$2 == "nullptr" {print $1}' <<<"$table" | sort)"

# Numbers and ranges ("148-151") of a text, one COS type a line.
expand() {
  grep -oE '\b[0-9]+(-[0-9]+)?\b' | awk -F- '{ last = NF > 1 ? $2 : $1; for (n = $1; n <= last; n++) print n }'
}

# The COS types column (the second) of the family table's rows.
rows="$(awk -F'|' '/^\|-/ {body = 1; next} body && /^\|/ {print $3}' <<<"$section")"
[ -n "$rows" ] || { echo "README: no family table under \"What the system drives\""; exit 1; }
named="$(expand <<<"$rows" | sort)"
# The sentence "The other COS types of the table (...) have no classes".
others="$(tr '\n' ' ' <<<"$section" | sed -n 's/.*COS types of the table (\([^)]*\)) have no classes.*/\1/p')"
[ -n "$others" ] || { echo "README: no list of the COS types without classes"; exit 1; }
unnamed="$(expand <<<"$others" | sort)"

status=0
report() {  # report TEXT LIST
  if [ -n "$2" ]; then
    echo "$1: $(sort -n <<<"$2" | paste -sd ' ')"
    status=1
  fi
}
report "COS types in more than one README row" "$(uniq -d <<<"$named")"
report "COS types with classes that no README row names" "$(comm -23 <(echo "$with_class") <(sort -u <<<"$named"))"
report "README rows name COS types that have no classes or are not in the table" \
  "$(comm -13 <(echo "$with_class") <(sort -u <<<"$named"))"
report "COS types without classes missing from the README's list" "$(comm -23 <(echo "$without_class") <(echo "$unnamed"))"
report "README's list of types without classes names others" "$(comm -13 <(echo "$without_class") <(echo "$unnamed"))"
exit "$status"
