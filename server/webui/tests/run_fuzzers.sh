#!/usr/bin/env bash
# Builds the fuzz target of the web toolkit (the JPEG size reader of the PDF
# writer) with clang's libFuzzer (plus AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a short time on its seed
# corpus. Exits non-zero when the target crashes or cannot be built; the run
# is bounded by a time-out, so it never hangs.
#   run_fuzzers.sh [seconds per target, default 5]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
seconds=${1:-${NV_FUZZ_SECONDS:-5}}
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

work=$(mktemp -d /tmp/webui_fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++20 -g -O1 -I"$top" -include utility
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer)

# The writer and the parts of the support library it uses.
objects=()
for s in "$top/server/webui/pdf_doc.cpp" "$top"/server/core/{prop_list,pairs,safe_string}.cpp; do
  o="$work/$(basename "$s" .cpp).o"
  "$cxx" "${flags[@]}" -c "$s" -o "$o" &
  objects+=("$o")
done
wait

status=0
for target in fuzz_jpeg_size; do
  corpus="$here/corpus/${target#fuzz_}"
  if ! "$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/$target.cpp" "${objects[@]}" -o "$work/$target" \
      2>"$work/$target.link.log"; then
    echo "run_fuzzers: $target does not build:"
    cat "$work/$target.link.log"
    status=1
    continue
  fi
  mkdir -p "$work/$target.corpus" "$work/$target.artifacts"
  echo "run_fuzzers: $target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      timeout --kill-after=10 $((seconds + 60)) "$work/$target" \
      -max_total_time="$seconds" -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$target.artifacts/" "$work/$target.corpus" "$corpus" \
      >"$work/$target.log" 2>&1; then
    echo "run_fuzzers: $target FAILED"
    tail -n 60 "$work/$target.log"
    for a in "$work/$target.artifacts"/*; do
      [[ -e "$a" ]] && { echo "crash input ($a):"; xxd "$a" | head -n 20; }
    done
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$work/$target.log" | tail -n 2 || true
  fi
done
exit $status
