#!/usr/bin/env bash
# Builds the two fuzz targets of the PBX link library with clang's libFuzzer
# (plus AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# short time on its seed corpus. Exits non-zero when a target crashes or
# cannot be built; every run is bounded by a time-out, so it never hangs.
#   run_fuzzers.sh [seconds per target, default 20]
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

work=$(mktemp -d /tmp/pbxlink_fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++20 -g -O1 -I"$top" -include utility
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer)

# The library and the parts of the support library it uses, as an archive,
# so that only the objects the targets need are linked.
compile() {
  "$cxx" "${flags[@]}" -c "$1" -o "$2" 2>"$2.log" || rm -f "$2"
}
build_archive() {
  local running=0 s
  for s in "$@"; do
    compile "$s" "$work/$(basename "$(dirname "$s")")_$(basename "$s" .cpp).o" &
    running=$((running + 1))
    if ((running >= 4)); then wait -n || true; running=$((running - 1)); fi
  done
  wait || true
  rm -f "$work/libpbxfuzz.a"
  ar rcs "$work/libpbxfuzz.a" "$work"/*.o
}
link() {
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/$1.cpp" "$work/libpbxfuzz.a" -o "$work/$1" \
    2>"$work/$1.link.log"
}
first=()
for f in cfg_pool cfg_pool_file cfgp_access pbx_frame media_msg pbxlink_log; do
  first+=("$top/server/pbxlink/$f.cpp")
done
for f in prop_list pairs safe_string text_log; do first+=("$top/server/core/$f.cpp"); done
build_archive "${first[@]}"
if ! link fuzz_frame || ! link fuzz_pool_file; then
  # Files moved: take both libraries whole.
  rest=()
  for s in "$top"/server/pbxlink/*.cpp "$top"/server/core/*.cpp; do
    [[ -e "$work/$(basename "$(dirname "$s")")_$(basename "$s" .cpp).o" ]] || rest+=("$s")
  done
  build_archive "${rest[@]}"
fi

status=0
for target in fuzz_frame fuzz_pool_file; do
  corpus="$here/corpus/${target#fuzz_}"
  if ! link "$target"; then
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
