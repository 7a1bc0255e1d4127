#!/usr/bin/env bash
# Starts the real window under Xvfb on a generated ban file and reports the time until the list shows its rows,
# the peak memory (VmHWM) and the longest stall of the event loop around two refresh ticks: the first on the
# unchanged file, the second after the file's time changed on disk (a re-read). A fast clock stands in for the
# minute between ticks.
#
# Usage: scripts/measure-window.sh BANS [REFRESH_MS]    e.g. scripts/measure-window.sh 100000
# BANS is the size of the generated file (100000, 1000000...); REFRESH_MS the tick interval, 5000 unless given.
# NABRIX_XVFB_DISPLAY picks the display number (47 unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
bans=${1:?usage: scripts/measure-window.sh BANS [REFRESH_MS]}
interval=${2:-5000}
display=${NABRIX_XVFB_DISPLAY:-47}
build=build-window

bash scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNABRIX_TESTS=OFF -DNABRIX_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel 2 --target nabrix nabrix_bangen >/dev/null

if [ -e "/tmp/.X${display}-lock" ]; then
    echo "Display :$display is in use; choose another with NABRIX_XVFB_DISPLAY." >&2
    exit 1
fi
work=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/nabrix_bangen" "$work" "$bans" >"$work/generated.txt"
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -S "/tmp/.X11-unix/X$display" ] && break
    sleep 0.05
done

# The program's timing lines come on standard error; after the first tick the file's time changes, so the second
# tick reads the file again.
started=$(date +%s%N)
DISPLAY=":$display" QT_QPA_PLATFORM=xcb NABRIX_REFRESH_MS="$interval" NABRIX_TIMING=2 \
    "$build/src/nabrix" --data-dir "$work" 2>&1 >/dev/null | while IFS= read -r line; do
    printf '%s\n' "$line" >>"$work/timing.txt"
    case $line in
    "nabrix-timing: tick 1 handler"*) touch "$work/banlist.dat" ;;
    esac
done

awk -v started="$started" -v bans="$bans" -v interval="$interval" '
    FILENAME ~ /generated/ { value[$1] = $2; next }
    /^nabrix-timing: / {
        for (i = 2; i <= NF; ++i) {
            if (split($i, kv, "=") == 2) field[kv[1]] = kv[2]
        }
        if ($2 == "rows-shown") { rows = field["rows"]; shown = field["epoch_ns"]; hwmShown = field["vmhwm_kb"] }
        else if ($2 == "tick" && $4 ~ /^handler_ms=/) { handler[$3] = field["handler_ms"] }
        else if ($2 == "tick" && $4 ~ /^longest_gap_ms=/) { gap[$3] = field["longest_gap_ms"] }
        else if ($2 == "end") { hwm = field["vmhwm_kb"] }
        next
    }
    { print "program said: " $0 }
    END {
        file = value["file_bytes"]; floor = value["read_and_count_floor_ms"]
        printf "bans %d, banlist.dat %.1f MB, %d lines, read-and-count floor %.1f ms, tick interval %d ms\n",
               bans, file / 1e6, value["lines"], floor, interval
        if (shown == "") { print "the list never showed its rows"; exit 1 }
        ttr = (shown - started) / 1e6
        printf "time-to-rows      %8.0f ms  (%.1fx the floor; %d rows; VmHWM then %.0f MiB)\n",
               ttr, ttr / floor, rows, hwmShown / 1024
        printf "peak memory       %8.0f MiB (VmHWM at the end, %.2fx the file)\n", hwm / 1024, hwm * 1024 / file
        printf "tick 1 unchanged  handler %7.1f ms, longest event-loop gap %7.1f ms\n", handler[1], gap[1]
        printf "tick 2 re-read    handler %7.1f ms, longest event-loop gap %7.1f ms\n", handler[2], gap[2]
    }' "$work/generated.txt" "$work/timing.txt"
