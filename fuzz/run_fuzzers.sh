#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#
#   fuzz/run_fuzzers.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60). TARGETs among free_format, startup, coltab,
# state, members, observations, member_cells (default all seven, one after the other). Environment:
#   BUILD_DIR  the clang build (default build-fuzz in the repository)
#   WORK_DIR   corpora and findings (default $BUILD_DIR/fuzz-work); corpora
#              grow from run to run and are not part of the repository
#   WORKERS    parallel fuzzing processes per target (default 1; libFuzzer -fork)
#   JOBS       parallel compile jobs of the build (default: the build tool's own)
#   TMPDIR     where the targets write their scratch files (default /dev/shm),
#              in a directory of the run removed at its end
#
# Seeds come from tests/data (the reference and golden decks and their expected
# outputs) and from the kept findings in fuzz/regressions/<target>/. Every
# crash, hang (over 10 s for one input), leak, out-of-memory or sanitizer
# report is written to $WORK_DIR/findings/<target>/; the script lists them and
# exits with status 1 if there is any. To keep one as a regression case, copy
# it into fuzz/regressions/<target>/ after the fix: the test suite replays
# every file there (tests/faults, FuzzRegressions).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(free_format startup coltab state members observations member_cells)
build=${BUILD_DIR:-$root/build-fuzz}
work=${WORK_DIR:-$build/fuzz-work}
workers=${WORKERS:-1}
data=$root/tests/data
# The targets write their scratch files for every input: keep them in memory,
# in a directory of this run that goes with it (a target process that crashes
# cannot remove its own).
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then TMPDIR=/dev/shm; fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pointsnow-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

for target in "${targets[@]}"; do
  case $target in
    free_format | startup | coltab | state | members | observations | member_cells) ;;
    *) echo "run_fuzzers.sh: unknown target '$target' (free_format, startup, coltab, state, members, observations, member_cells)" >&2; exit 2 ;;
  esac
done

CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPOINTSNOW_BUILD_FUZZERS=ON -DPOINTSNOW_BUILD_TESTS=OFF >/dev/null
jobs=()
[[ -n ${JOBS:-} ]] && jobs=(-j "$JOBS")
cmake --build "$build" "${jobs[@]}" --target free_format_fuzzer startup_fuzzer coltab_fuzzer state_fuzzer members_fuzzer \
  observations_fuzzer member_cells_fuzzer

decks() { for deck in "$data"/reference/*/ "$data"/golden/*/; do [[ -f $deck/control.dat ]] && echo "${deck%/}"; done; }

# Free-format reader: each input file of every deck, read by the pattern of
# its own reads (byte 0 is the pattern length minus 1; step codes: 0 new read,
# 3 real, 4 integer, 5 text).
seed_free_format() {
  local dir=$1 deck name
  while read -r deck; do
    name=$(basename "$deck")
    { printf '\x05\x00\x05\x05\x05\x05\x05'; printf '\x01\x00\x04'; cat "$deck/control.dat"; } >"$dir/$name-control"
    { printf '\x00\x00'; printf '\x03%.0s' {1..15}; cat "$deck/param.dat"; } >"$dir/$name-param"
    { printf '\x09\x00'; printf '\x03%.0s' {1..9}; cat "$deck/site.dat"; } >"$dir/$name-site"
    { printf '\x03\x00\x04\x03\x00'; cat "$deck/tf.dat"; } >"$dir/$name-tf"
    { printf '\x09\x00'; printf '\x03%.0s' {1..9}; head -n 40 "$deck/forcing.dat"; } >"$dir/$name-forcing"
    { printf '\x89\x01\x00\x03\x03\x03\x03\x03\x03\x03\x03\x03'; head -n 40 "$deck/forcing.dat"; } >"$dir/$name-forcing-padded"
  done < <(decks)
}

# Start-up: the five files of every deck between NUL bytes, the forcing file
# cut to 40 lines; also with an earlier output and with mass conservation.
seed_startup() {
  local dir=$1 deck name
  while read -r deck; do
    name=$(basename "$deck")
    {
      cat "$deck/control.dat"; printf '\0'; cat "$deck/param.dat"; printf '\0'; cat "$deck/site.dat"; printf '\0'
      cat "$deck/tf.dat"; printf '\0'; head -n 40 "$deck/forcing.dat"
    } >"$dir/$name"
    { cat "$dir/$name"; printf '\0 earlier output\n\0'; } >"$dir/$name-earlier-conserve"
  done < <(decks)
}

# coltab: the first records of every expected output through buffers of a
# few dozen bytes, and one through the program's own buffer sizes.
seed_coltab() {
  local dir=$1 deck name
  while read -r deck; do
    name=$(basename "$deck")
    [[ -f $deck/expected_out.dat ]] || continue
    { printf '\x40\xff'; head -n 30 "$deck/expected_out.dat"; } >"$dir/$name"
    { printf '\x0e\x05'; head -n 6 "$deck/expected_out.dat"; } >"$dir/$name-small-buffers"
  done < <(decks)
  { printf '\xff\xff'; head -n 30 "$data/reference/open_hourly_rad1/expected_out.dat"; } >"$dir/program-buffers"
}

# State files: those the model writes for the reference and golden decks
# (saved after their runs, with and without mass conservation), and with
# blank-separated comments and CR LF line ends.
seed_state() {
  local dir=$1 deck name program=$build/model/pointsnow work_deck
  cmake --build "$build" "${jobs[@]}" --target pointsnow >/dev/null
  while read -r deck; do
    name=$(basename "$deck")
    work_deck=$(mktemp -d "$scratch/seed.XXXXXX")
    cp "$deck"/*.dat "$work_deck/"
    (cd "$work_deck" && "$program" --save-state state.txt control.dat >/dev/null 2>&1 &&
      "$program" --conserve-mass --save-state state-conserve.txt control.dat >/dev/null 2>&1) || true
    [[ -f $work_deck/state.txt ]] && cp "$work_deck/state.txt" "$dir/$name"
    [[ -f $work_deck/state-conserve.txt ]] && cp "$work_deck/state-conserve.txt" "$dir/$name-conserve"
    [[ -f $work_deck/state.txt ]] && sed 's/$/\r/' "$work_deck/state.txt" >"$dir/$name-crlf"
    rm -rf "$work_deck"
  done < <(decks)
}

# Members files: the layouts a spreadsheet or an editor writes (quoted cells,
# CR LF, a byte order mark, blanks), every kind of column, and refused ones.
seed_members() {
  local dir=$1
  printf 'member,snowDensity,canopyCover\nbase,,\ndense,500,\nopen,,0\n' >"$dir/variants"
  printf 'member,control,slope,aspect,latitude,radiationOption\na,sites/a/control.dat,10,180,45.3,1\nb,,,,,3\n' >"$dir/sites"
  printf '\xef\xbb\xbfmember , param7 ,site5\r\n\r\n  a , +4.5D2 , 0.5 \r\n"b",,"1"\r\n' >"$dir/spreadsheet"
  printf 'member,control\n"x, y","a ""quoted""\nname"\n' >"$dir/quoted"
  printf 'member,param1,param32,site1,site9,unused19\nm1,1,2,3,4,5\nm2,1e39,nan,-0,1.17549435e-38,x\n' >"$dir/positions"
  printf 'member,snowDensity\nm1,400\nm1,500\n' >"$dir/duplicate"
  printf 'name,snowdensity,\n' >"$dir/unknown"
}

# Observation files: every text of the table all doors are given, whole and
# in blocks of 1 and 7 bytes, in the standard layout and the caller's kinds.
seed_observations() {
  local dir=$1 name text rest
  while IFS=$'\t' read -r name text rest; do
    [[ -z $name || $name == \#* ]] && continue
    { printf '\x40'; printf '%b' "$text"; } >"$dir/$name"
    { printf '\x00'; printf '%b' "$text"; } >"$dir/$name-bytes"
    { printf '\xc6'; printf '%b' "$text"; } >"$dir/$name-kinds"
  done <"$data/observations/value_texts.tsv"
}

# Members tables from Python: the cells Python sends for its values (floats,
# NaN, booleans, texts with underscores or non-ASCII digits, cells with commas,
# quotes and line ends), rows split at 0x1e and cells at 0x1f.
seed_member_cells() {
  local dir=$1
  printf 'member\x1fsnowDensity\x1fcanopyCover\x1ea\x1f300.0\x1f\x1eb\x1f\x1f0.5' >"$dir/values"
  printf 'member\x1fsnowDensity\x1ea\x1fnan' >"$dir/nan"
  printf 'member\x1fsnowDensity\x1fradiationOption\x1ea\x1fTrue\x1f1\x1eb\x1f4_50\x1f0' >"$dir/foreign"
  printf 'member\x1fparam7\x1ea\x1f\xd9\xa0\x1eb\x1f1,5\x1ec\x1f"4"\n5' >"$dir/texts"
}

status=0
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  seeds=$work/seeds/$target
  findings=$work/findings/$target
  mkdir -p "$corpus" "$findings"
  rm -rf "$seeds" && mkdir -p "$seeds"
  "seed_$target" "$seeds"
  if compgen -G "$here/regressions/$target/*" >/dev/null; then cp "$here/regressions/$target/"* "$seeds/"; fi

  case $target in
    free_format) max_len=4096; dict=(-dict="$here/free_format.dict") ;;
    startup) max_len=8192; dict=(-dict="$here/free_format.dict") ;;
    coltab) max_len=8192; dict=(-dict="$here/coltab.dict") ;;
    state) max_len=16384; dict=(-dict="$here/state.dict") ;;
    members) max_len=4096; dict=(-dict="$here/members.dict") ;;
    observations) max_len=8192; dict=(-dict="$here/observations.dict") ;;
    member_cells) max_len=4096; dict=(-dict="$here/members.dict") ;;
  esac
  parallel=()
  [[ $workers -gt 1 ]] && parallel=(-fork="$workers" -ignore_crashes=1)

  echo "== $target: $seconds s, corpus $corpus"
  log=$work/$target.log
  set +e
  (cd "$findings" && "$build/fuzz/${target}_fuzzer" "$corpus" "$seeds" "${dict[@]}" "${parallel[@]}" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/") >"$log" 2>&1
  rc=$?
  set -e
  # Executions: the final statistics, or in fork mode the last progress line.
  runs=$({ grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$'
           grep -Eo '^#[0-9]+' "$log" | tr -d '#'; } | sort -n | tail -1 || true)
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  echo "   executions: ${runs:-?}  ${coverage:-}  exit status $rc  (log $log)"
  if compgen -G "$findings/*" >/dev/null; then
    echo "   findings: $(ls -1 "$findings" | wc -l) in $findings, e.g."
    ls -1 "$findings" | head -n 5 | sed 's/^/     /'
    echo "   replay one: $build/fuzz/${target}_fuzzer FILE"
    status=1
  elif [[ $rc -ne 0 ]]; then
    echo "   the fuzzer failed; see the log"
    status=1
  fi
done
exit $status
