#!/usr/bin/env bash
# Builds the INI store fuzz target with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, seeds it from the merge fixtures and runs
# it for a bounded time.  The build passes the store's sources and flags, so
# nothing here repeats them:
#   run.sh SOURCE_DIR WORK_DIR SECONDS LIB_DIR FLAG... -- LIB_SOURCE...
# where LIB_SOURCE paths may be relative to LIB_DIR.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)
seconds=$3
lib_dir=$4
shift 4
flags=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do flags+=("$1"); shift; done
[ $# -gt 0 ] && shift
sources=()
for s in "$@"; do
  case "$s" in
    /*) sources+=("$s") ;;
    *) sources+=("$lib_dir/$s") ;;
  esac
done
[ ${#sources[@]} -gt 0 ] || { echo "run.sh: no library sources given" >&2; exit 2; }

cxx=""
for c in clang++ clang++-14; do
  if command -v "$c" >/dev/null; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "clang++ not found: run scripts/install-deps" >&2
  exit 77
fi

"$cxx" "${flags[@]}" -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "${sources[@]}" "$src/tests/fuzz/ini_fuzz.cpp" -o "$work/ini_fuzz"

# Seeds: each merge fixture as template, rules file and edits in one input.
seeds="$work/seeds"
rm -rf "$seeds" "$work/corpus"
mkdir -p "$seeds" "$work/corpus"
for d in "$src"/tests/fixtures/merge/*/; do
  name=$(basename "$d")
  {
    cat "$d/def.ini"
    if [ -f "$d/before.ini" ]; then printf '\xfe\xfe'; cat "$d/before.ini"; fi
    if [ -f "$d/edits" ] && [ -f "$d/before.ini" ]; then
      printf '\xfe\xfe'; grep -v '^defaults$' "$d/edits" | sed 's/^set\t//'
    fi
  } > "$seeds/$name"
done

cd "$work"
# A finding exits 1: libFuzzer's own code for it, 77, is CTest's "skipped".
exec ./ini_fuzz -max_total_time="$seconds" -error_exitcode=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/" -dict="$src/tests/fuzz/ini.dict" "$work/corpus" "$seeds"
