#!/usr/bin/env bash
# helpbuild refuses a help source with faults: it names each topic's fault
# with its line and writes no help file or page.
#   check_bad_help.sh <helpbuild> <bad source>
set -u
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
msg=$("$1" "$2" "$out" "$out" 2>&1) && { echo "helpbuild accepted a bad source"; exit 1; }
fail=0
for want in ":2: one: needs its de name and text" ":7: two: needs its de name and text" \
            ":12: three: the name One is given twice" ":19: four: a character has no Latin-9 byte"; do
  grep -qF -- "$want" <<<"$msg" || { echo "missing: $want"; fail=1; }
done
[[ -z $(ls -A "$out") ]] || { echo "files were written"; fail=1; }
[[ $fail == 0 ]] || echo "$msg"
exit $fail
