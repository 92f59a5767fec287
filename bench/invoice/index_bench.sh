exec 2>&1  # the timings of `time` in order with the rest
#!/usr/bin/env bash
# Times `index` over 200 one-page printouts (copies of the bundled examples) and,
# side by side, `mutool draw -F txt` on the same files: all files in one mutool
# process (closest to the in-process index), and one process per file.
#
#   bench/invoice/index_bench.sh BUILD_DIR [COUNT]
#
# BUILD_DIR holds bench/bench_index (cmake --build BUILD_DIR --target bench_index).
set -euo pipefail

build=${1:?usage: index_bench.sh BUILD_DIR [COUNT]}
count=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../example
bench=$build/bench/bench_index
[[ -x $bench ]] || { echo "missing $bench" >&2; exit 1; }
command -v mutool >/dev/null || { echo "mutool not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(ls "$examples"/*.pdf | sort)
for ((i = 0; i < count; i++)); do
  cp "${sources[i % ${#sources[@]}]}" "$work/printout_$i.pdf"
done
files=("$work"/printout_*.pdf)

echo "== index (in process, one warm-up, 5 runs)"
"$bench" -n 5 "${files[@]}"

echo "== mutool draw -F txt, all files in one process"
TIMEFORMAT='%R s wall, %U s user, %S s sys'
for run in 1 2 3; do
  time mutool draw -q -F txt -o /dev/null "${files[@]}" 2>/dev/null
done

echo "== mutool draw -F txt, one process per file"
TIMEFORMAT='%R s wall, %U s user, %S s sys'
for run in 1 2 3; do
  time (for f in "${files[@]}"; do mutool draw -q -F txt -o /dev/null "$f" 2>/dev/null; done)
done
