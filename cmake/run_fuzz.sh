#!/bin/sh
# Runs a fuzz target for a bounded time: run_fuzz.sh <fuzzer> <seed dir> <dictionary> <work dir> <seconds>.
# New inputs go to a fresh corpus in the work directory (the seeds are only read); a crash, leak or hang
# leaves its input there too and fails the run.
set -e
fuzzer=$1 seeds=$2 dict=$3 work=$4 seconds=$5
if [ ! -x "$fuzzer" ]; then
  echo "the fuzz target $fuzzer was not built (see the clang build under fuzz-clang/)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=8192 -print_final_stats=1 \
  -dict="$dict" -artifact_prefix="$work/" "$work/corpus" "$seeds"
