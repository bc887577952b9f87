#!/usr/bin/env bash
# Runs the fuzz target for a bounded time, seeded from the merge fixtures:
#   run.sh FUZZ_TARGET TESTS_DIR WORK_DIR SECONDS
set -euo pipefail
target=$1
tests=$(cd "$2" && pwd)
work=$(mkdir -p "$3" && cd "$3" && pwd)
seconds=$4

# Seeds: each merge fixture as template, rules file and edits in one input.
seeds="$work/seeds"
rm -rf "$seeds" "$work/corpus"
mkdir -p "$seeds" "$work/corpus"
for d in "$tests"/fixtures/merge/*/; do
  name=$(basename "$d")
  {
    cat "$d/def.ini"
    if [ -f "$d/before.ini" ]; then printf '\xfe\xfe'; cat "$d/before.ini"; fi
    if [ -f "$d/edits" ] && [ -f "$d/before.ini" ]; then
      printf '\xfe\xfe'; sed 's/^set\t//' "$d/edits"
    fi
  } > "$seeds/$name"
done

cd "$work"
# A finding exits 1 (libFuzzer's own code for it, 77, would read as skipped).
exec "$target" -max_total_time="$seconds" -error_exitcode=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/" -dict="$tests/fuzz/ini.dict" "$work/corpus" "$seeds"
