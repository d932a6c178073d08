#!/bin/sh
# In-band firmware download of an 8 MiB image into an 8 MiB firmware region:
# `Trivane down fw IMAGE 1 -n -y` beside `sg_write_buffer` of the same bytes
# in 64 KiB writes to the same buffer, through the same SCSI generic
# stand-in and emulator, in one hyperfine run; then the download with its
# checks and read-back on. Prints the ratio of the two writes, then the
# peak resident memory of the download without and with its checks (the
# checked one holds the image, the chip library's copy of the file it
# checked, and one read-back chunk).
#
#   bench/write/benchWrite.sh [BUILD_DIR]     (default: build)
set -eu
build=${1:-build}
sim=$build/sim/host/trivane-sim
trivane=$build/frontend/Trivane
make_image=$build/bench/write/bench_write_image
for f in "$sim" "$trivane" "$make_image"; do
    [ -x "$f" ] || { echo "missing $f (build the targets Trivane, trivane-sim, trivane_sgshim, bench_write_image)" >&2; exit 1; }
done
# hyperfine and sg3_utils come from Debian's packages.
"$(dirname "$0")/../../scripts/deps" bench

work=$(mktemp -d "${TMPDIR:-/tmp}/trivane-benchwrite.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$make_image" "$work/image.fw" 0x800000
"$sim" init --state "$work/state" --profile vantor-large >/dev/null
sas=0x5000CCAB00001000

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
    -n "Trivane down fw -n -y" \
    "$sim run --state $work/state -- $trivane -i $sas down fw $work/image.fw 1 -n -y" \
    -n "sg_write_buffer 64 KiB writes" \
    "$sim run --state $work/state -- sg_write_buffer --id=0x81 --mode=2 --bpw=65536 --in=$work/image.fw /dev/sg0" \
    -n "Trivane down fw -y (checked and read back)" \
    "$sim run --state $work/state -- $trivane -i $sas down fw $work/image.fw 1 -y"

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
down = r["Trivane down fw -n -y"]
sg = r["sg_write_buffer 64 KiB writes"]
full = r["Trivane down fw -y (checked and read back)"]
print(f"down fw -n -y / sg_write_buffer: {down / sg:.2f}  ({down * 1000:.0f} ms vs {sg * 1000:.0f} ms)")
print(f"down fw -y with checks and read-back: {full * 1000:.0f} ms")
PY

# The program's own peak, measured by a parent that waits for it alone.
peak() {
    "$sim" run --state "$work/state" -- python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$trivane" -i $sas down fw "$work/image.fw" 1 "$@"
}
plain=$(peak -n -y)
checked=$(peak -y)
echo "down fw peak resident memory, 8192 KiB image: -n -y ${plain} KiB, -y ${checked} KiB"
