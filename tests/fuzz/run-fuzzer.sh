#!/usr/bin/env bash
# Runs one libFuzzer target for ORBEL_FUZZ_SECONDS (default 10) from its seeds.
# Usage: run-fuzzer.sh FUZZER SEEDS WORK
# New inputs go to WORK/corpus, and a failing input to WORK/ (its path is printed), so that the
# seed folder in the source tree is only read.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
mkdir -p "$work/corpus"
exec "$fuzzer" -max_total_time="${ORBEL_FUZZ_SECONDS:-10}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"
