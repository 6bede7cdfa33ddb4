#!/usr/bin/env bash
# How long `orbel-controler --find` takes over COM1 to COM19: one television on COM7 and eighteen
# sets that stay silent, each a tvsim on a pseudo-terminal in a temporary ports folder. The ports
# are asked at once, so the search should take about one reply time-out, not nineteen.
# Usage: bench_find.sh PATH-OF-orbel-controler PATH-OF-tvsim [RUNS]
set -euo pipefail
program_src=$1
tvsim=$2
runs=${3:-5}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orbel-bench-find.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

export XDG_CONFIG_HOME="$scratch/config"
ports="$XDG_CONFIG_HOME/orbel-controler/ports"
mkdir -p "$ports" "$scratch/bin"
cp "$program_src" "$scratch/bin/"
program="$scratch/bin/$(basename "$program_src")"
# TIMEOUT=0: the standard three seconds for the first reply byte.
printf '[COMM]\r\nTIMEOUT=0\r\n' >"$program.INI"
timeout_ms=3000

for n in $(seq 1 19); do
    if [[ $n -eq 7 ]]; then
        "$tvsim" --port "$n" --log /dev/null >/dev/null 2>&1 &
    else
        "$tvsim" --port "$n" --silent --log /dev/null >/dev/null 2>&1 &
    fi
    pids+=($!)
done
for n in $(seq 1 19); do
    for _ in $(seq 100); do [[ -e $ports/com$n ]] && break; sleep 0.05; done
done

times=()
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$program" --find >"$scratch/out" 2>&1 || true
    end=$(date +%s%N)
    head -1 "$scratch/out" | grep -q "^COM7: " || { echo "bench_find: COM7 was not found" >&2; exit 1; }
    times+=($(((end - start) / 1000000)))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((${#sorted[@]} / 2))]}
max=${sorted[-1]}
echo "--find over 19 COM numbers (1 television, 18 silent), $runs runs:"
echo "  median $median ms, max $max ms; reply time-out $timeout_ms ms" \
    "($(awk "BEGIN { printf \"%.2f\", $median / $timeout_ms }") time-outs; asked one after the" \
    "other it would be about 18 time-outs)"
