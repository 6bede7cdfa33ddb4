#!/usr/bin/env bash
# Builds and runs the benchmarks against the simulated television and prints their figures, each
# with its target, after the machine they ran on. The test command does not run them.
#
#   scripts/bench.sh [--quick]
#
# --quick: fewer presses, starts and rounds, for a look in under a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

panel_args=()
line_args=()
net_args=()
program_args=()
bus_args=()
find_runs=5
if [[ "${1:-}" == "--quick" ]]; then
    find_runs=2
    panel_args=(--presses 50 --idle-seconds 3)
    line_args=(--lost-seconds 3 --rounds 5)
    net_args=(--presses 30 --logins 5)
    program_args=(--runs 3 --silent-runs 1 --rounds 5)
    bus_args=(--calls 30)
fi

scripts/setup.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_panel bench_line bench_net bench_bus bench_program bench_settings \
    orbel-controler tvsim-cli \
    >/dev/null

echo "Machine: $(nproc) cores, $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
build-bench/bin/bench_panel "${panel_args[@]}"
echo
build-bench/bin/bench_line "${line_args[@]}"
echo
build-bench/bin/bench_net "${net_args[@]}"
echo
build-bench/bin/bench_bus "${bus_args[@]}"
echo
build-bench/bin/bench_settings
echo
# A private X display without a window manager, taken down afterwards.
tests/app/xvfb-run-test.sh build-bench/bin/bench_program build-bench/bin/orbel-controler "${program_args[@]}"
echo
bench/bench_find.sh build-bench/bin/orbel-controler build-bench/bin/tvsim "$find_runs"
