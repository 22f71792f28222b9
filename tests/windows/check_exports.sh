#!/bin/sh
# Reads the export and import tables of a built KOVLib.dll with objdump -p and
# checks them against export_table.txt: a 32-bit PE file, 40 ordinal slots
# from ordinal 1, each name at its ordinal and no other name, the empty slots
# empty, ordinals 20 and 21 at one address and every other entry point at an
# address of its own, and imports from KERNEL32 and msvcrt only.
#   check_exports.sh <expected table> <KOVLib.dll>...
set -eu
expected=$1
shift
objdump=i686-w64-mingw32-objdump
if ! command -v $objdump >/dev/null 2>&1; then
  echo "skipped: $objdump not installed (deps/windows.txt)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "FAILED $dll: $*"
  status=1
}

grep -v '^#' "$expected" | sort -n >"$tmp/want"

for dll in "$@"; do
  [ -f "$dll" ] || { fail "no such file"; continue; }
  $objdump -f "$dll" | grep -q 'file format pei-i386' || fail "not a 32-bit PE file"
  $objdump -p "$dll" >"$tmp/p"
  awk '
    function hex(s,   i, n) {
      n = 0
      for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
      return n
    }
    /^Ordinal Base/ { base = $3 }
    /^Number in:/ { numbers = 1; next }
    numbers && /Export Address Table/ { printf "slots %d\n", hex($4); numbers = 0 }
    /^Export Address Table -- Ordinal Base/ { section = "eat"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
    /^$/ { section = "" }
    section == "eat" && /\+base\[/ {
      line = $0
      sub(/.*\+base\[ */, "", line)
      split(line, f, /\] */)
      split(f[2], g, " ")
      printf "rva %d %s\n", f[1], g[1]
    }
    section == "names" && /^\t\[/ {
      line = $0
      sub(/^\t\[ */, "", line)
      idx = line; sub(/\].*/, "", idx)
      name = line; sub(/^[0-9]+\] /, "", name)
      printf "name %d %s\n", idx + base, name
    }
    /^Ordinal Base/ { printf "base %d\n", $3 }
    /DLL Name:/ { printf "import %s\n", tolower($3) }
  ' "$tmp/p" >"$tmp/table"

  grep -qx 'base 1' "$tmp/table" || fail "ordinal base is not 1"
  grep -qx 'slots 40' "$tmp/table" || fail "the export address table does not have 40 slots"
  awk '$1 == "name" { print $2, $3 }' "$tmp/table" | sort -n >"$tmp/names"
  if ! cmp -s "$tmp/want" "$tmp/names"; then
    fail "names and ordinals differ from the table:"
    diff "$tmp/want" "$tmp/names" || true
  fi
  awk '$1 == "rva" { print $2 }' "$tmp/table" | sort -n >"$tmp/filled"
  awk '{ print $1 }' "$tmp/want" >"$tmp/want_ordinals"
  cmp -s "$tmp/want_ordinals" "$tmp/filled" ||
    fail "filled ordinal slots: $(tr '\n' ' ' <"$tmp/filled")"
  rva20=$(awk '$1 == "rva" && $2 == 20 { print $3 }' "$tmp/table")
  rva21=$(awk '$1 == "rva" && $2 == 21 { print $3 }' "$tmp/table")
  [ -n "$rva20" ] && [ "$rva20" = "$rva21" ] || fail "ordinals 20 and 21 are not one address"
  shared=$(awk '$1 == "rva" && $2 != 21 { print $3 }' "$tmp/table" | sort | uniq -d)
  [ -z "$shared" ] || fail "entry points share an address: $shared"
  awk '$1 == "import" { print $2 }' "$tmp/table" | sort >"$tmp/imports"
  printf 'kernel32.dll\nmsvcrt.dll\n' >"$tmp/want_imports"
  cmp -s "$tmp/want_imports" "$tmp/imports" ||
    fail "imports $(tr '\n' ' ' <"$tmp/imports")(only KERNEL32 and msvcrt allowed)"
  [ $status -eq 0 ] && echo "ok $dll: $(wc -l <"$tmp/names") names in 40 slots, 20 = 21 at $rva20, imports $(tr '\n' ' ' <"$tmp/imports")"
done
exit $status
