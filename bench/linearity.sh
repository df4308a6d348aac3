#!/usr/bin/env bash
# Times our CLI alone on every row of the shared peer comparison at two picture sizes and
# writes, per row, MP/s at each size and their ratio to bench/results/NAME.tsv: a cost
# linear in the pixels keeps the ratio near 1.
#
#   bash bench/linearity.sh [--ours CLI] [--name NAME] [--small W H] [--large W H] [--runs N]
#
# Needs what peers.sh needs for its reference files (the peers' writers) and hyperfine.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
peers="${PEERS_SCRIPT:-$repo/../shared/bench/peers.sh}"
ours="$repo/build/release/cli/imagefile"
name="linearity-$(date -u +%Y-%m-%d)"
small=(4000 3000)
large=(8000 6000)
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --ours) ours="$2"; shift 2;;
    --name) name="$2"; shift 2;;
    --small) small=("$2" "$3"); shift 3;;
    --large) large=("$2" "$3"); shift 3;;
    --runs) runs="$2"; shift 2;;
    *) echo "unknown option $1" >&2; exit 2;;
  esac
done
[ -f "$peers" ] || { echo "no peers.sh at $peers (set PEERS_SCRIPT)" >&2; exit 2; }
[ -x "$ours" ] || { echo "our CLI $ours is not built" >&2; exit 2; }

raw="$(mktemp -d -t linearity.XXXXXX)"
trap 'rm -rf "$raw"' EXIT
for size in small large; do
  declare -n wh="$size"
  bash "$peers" --ours "$ours" --only '/ours$' --runs "$runs" --size "${wh[0]}" "${wh[1]}" \
    --out "$raw" --name "$size" > /dev/null 2> "$raw/$size.stderr" ||
    { cat "$raw/$size.stderr" >&2; exit 1; }
done

mkdir -p "$repo/bench/results"
/usr/bin/python3 - "$raw/small.tsv" "$raw/large.tsv" "$repo/bench/results/$name.tsv" \
  "${small[0]}x${small[1]}" "${large[0]}x${large[1]}" <<'PY'
import csv, sys
def ours(path):
    with open(path) as f:
        return {(r['format'], r['operation'], r['variant']): float(r['mpix_per_s'])
                for r in csv.DictReader(f, delimiter='\t')
                if r['tool'] == 'ours' and r['mpix_per_s'] != 'NA'}
small, large = ours(sys.argv[1]), ours(sys.argv[2])
with open(sys.argv[3], 'w') as out:
    out.write('format\toperation\tvariant\tmpix_per_s_%s\tmpix_per_s_%s\tratio\n' % (sys.argv[4], sys.argv[5]))
    for key, rate in small.items():
        if key in large:
            out.write('\t'.join([*key, '%.2f' % rate, '%.2f' % large[key], '%.2f' % (large[key] / rate)]) + '\n')
PY
echo "wrote bench/results/$name.tsv"
