#!/usr/bin/env bash
# Runs the shared peer comparison (../shared/bench/peers.sh beside the repository) with our
# CLI and writes one row per format, operation and variant to bench/results/NAME.tsv:
# the fastest whole-process peer, its MP/s, ours, the ratio, and our peak memory (the
# maximum resident set that /usr/bin/time -v reports for one more run of our command).
#
#   bash bench/peers-run.sh [--ours CLI] [--name NAME] [peers.sh options: --only, --runs, ...]
#
# Needs what peers.sh needs (hyperfine, the peers: `peers.sh --install` fetches them) and
# /usr/bin/time.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
peers="${PEERS_SCRIPT:-$repo/../shared/bench/peers.sh}"
ours="$repo/build/release/cli/imagefile"
name="peers-$(date -u +%Y-%m-%d)"
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ours) ours="$2"; shift 2;;
    --name) name="$2"; shift 2;;
    *) pass+=("$1"); shift;;
  esac
done
[ -x "$peers" ] || [ -f "$peers" ] || { echo "no peers.sh at $peers (set PEERS_SCRIPT)" >&2; exit 2; }
[ -x "$ours" ] || { echo "our CLI $ours is not built" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is required (Debian package time)" >&2; exit 2; }

results="$repo/bench/results"
raw="$(mktemp -d -t peers-run.XXXXXX)"
trap 'rm -rf "$raw"' EXIT
mkdir -p "$results"

# The peers' run keeps its work folder, so that our commands can be run once more there
# under /usr/bin/time.
bash "$peers" --ours "$ours" --out "$raw" --name "$name" --keep "${pass[@]}" 2> "$raw/stderr" | tee "$raw/summary.md"
work="$(sed -n 's/^work directory kept: //p' "$raw/stderr" | tail -1)"
[ -d "$work" ] || { echo "peers.sh kept no work folder" >&2; cat "$raw/stderr" >&2; exit 1; }

# One peak per row of ours: "format<TAB>operation<TAB>variant<TAB>KiB".
: > "$raw/peaks.tsv"
grep -E '^ok +[^ ]+ [^ ]+ [^ ]+ ours ' "$raw/$name.log" | while read -r _ format operation variant _ rest; do
  command="${rest##*\[}"
  command="${command%\]}"
  peak=$(cd "$work" && ln -sfn /dev/null sink.pam &&
         /usr/bin/time -v sh -c "$command" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  printf '%s\t%s\t%s\t%s\n' "$format" "$operation" "$variant" "${peak:-NA}" >> "$raw/peaks.tsv"
done
rm -rf "$work"

/usr/bin/python3 - "$raw/$name.tsv" "$raw/peaks.tsv" "$results/$name.tsv" <<'PY'
import csv, sys
rows, peaks = {}, {}
with open(sys.argv[1]) as f:
    for r in csv.DictReader(f, delimiter='\t'):
        if r['operation'] == 'floor' or r['mpix_per_s'] == 'NA':
            continue
        rows.setdefault((r['format'], r['operation'], r['variant']), {})[r['tool']] = float(r['mpix_per_s'])
with open(sys.argv[2]) as f:
    for line in f:
        fmt, op, var, kib = line.rstrip('\n').split('\t')
        peaks[(fmt, op, var)] = kib
with open(sys.argv[3], 'w') as out:
    out.write('format\toperation\tvariant\tfastest_peer\tpeer_mpix_per_s\tours_mpix_per_s\tratio\tours_peak_kib\n')
    for key, tools in rows.items():
        peers = {t: v for t, v in tools.items() if t not in ('ours', 'pillow-inproc')}
        if not peers:
            continue
        best = max(peers, key=peers.get)
        mine = tools.get('ours')
        ratio = '%.2f' % (mine / peers[best]) if mine else 'NA'
        out.write('\t'.join([*key, best, '%.2f' % peers[best], '%.2f' % mine if mine else 'NA', ratio,
                             peaks.get(key, 'NA')]) + '\n')
PY
echo "wrote bench/results/$name.tsv ($(nproc) cores)"
