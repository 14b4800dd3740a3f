#!/usr/bin/env bash
# Builds the LDAP BER reader's fuzz target with clang's libFuzzer (plus
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs it for a short
# time on its seed corpus. Exits non-zero when it crashes or cannot be
# built; the run is bounded by a time-out, so it never hangs.
#   run_fuzzers.sh [seconds, default 20]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
seconds=${1:-${NV_FUZZ_SECONDS:-20}}
cxx=${NV_FUZZ_CXX:-}
if [[ -z "$cxx" ]]; then
  for c in clang++ clang++-16 clang++-15 clang++-14; do
    if command -v "$c" >/dev/null; then cxx=$c; break; fi
  done
fi
if [[ -z "$cxx" ]]; then
  echo "run_fuzzers: no clang++, fuzzing skipped"
  exit 0
fi

work=$(mktemp -d /tmp/cti_fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++20 -g -O1 -I"$top" -include utility
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target=fuzz_ber
if ! "$cxx" "${flags[@]}" "$here/$target.cpp" "$top/server/cti/ldap_ber.cpp" -o "$work/$target" \
    2>"$work/$target.build.log"; then
  echo "run_fuzzers: $target does not build:"
  cat "$work/$target.build.log"
  exit 1
fi
mkdir -p "$work/$target.corpus" "$work/$target.artifacts"
echo "run_fuzzers: $target for ${seconds}s"
if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout --kill-after=10 $((seconds + 60)) "$work/$target" \
    -max_total_time="$seconds" -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target.artifacts/" "$work/$target.corpus" "$here/corpus/ber" \
    >"$work/$target.log" 2>&1; then
  echo "run_fuzzers: $target FAILED"
  tail -n 60 "$work/$target.log"
  for a in "$work/$target.artifacts"/*; do
    [[ -e "$a" ]] && { echo "crash input ($a):"; xxd "$a" | head -n 20; }
  done
  exit 1
fi
grep -E 'stat::number_of_executed_units|Done' "$work/$target.log" | tail -n 2 || true
