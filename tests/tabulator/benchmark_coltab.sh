#!/usr/bin/env bash
# Times coltab on the output of a multi-year run: by default 500,000 rows
# (33.5 million numbers). Not a test: run it by hand after a release build.
#
#   tests/tabulator/benchmark_coltab.sh build/tabulator/coltab [rows]
#
# The input repeats the hourly reference output (three lines per record, as
# pointsnow writes them) until it holds the rows asked for.
set -euo pipefail

coltab=$(realpath "${1:?usage: benchmark_coltab.sh path/to/coltab [rows]}")
rows=${2:-500000}
here=$(cd "$(dirname "$0")" && pwd)
records_file=$here/../data/reference/open_hourly_rad1/expected_out.dat

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lines_per_file=$(wc -l <"$records_file")
records_per_file=$((lines_per_file / 3))
{
  for ((i = 0; i < rows / records_per_file; ++i)); do cat "$records_file"; done
  head -n $((3 * (rows % records_per_file))) "$records_file"
} >"$work/out.dat"

input_mb=$(($(stat -c %s "$work/out.dat") / 1000000))
echo "input: $rows rows, $((rows * 67)) numbers, $input_mb MB"

if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f "coltab: %e s elapsed, %M KiB maximum resident" "$coltab" "$work/out.dat" "$work/table.txt"
else
  TIMEFORMAT="coltab: %R s elapsed"
  time "$coltab" "$work/out.dat" "$work/table.txt"
fi

# The header, one line per row, and the empty row after the last line end.
table_lines=$(wc -l <"$work/table.txt")
if ((table_lines != rows + 2)); then
  echo "unexpected table: $table_lines lines for $rows rows" >&2
  exit 1
fi
echo "table: $table_lines lines, $(($(stat -c %s "$work/table.txt") / 1000000)) MB"
