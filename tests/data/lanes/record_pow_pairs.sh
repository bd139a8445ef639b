#!/usr/bin/env bash
# Records golden_pow_pairs.bin: every distinct (x, y) of a powf call in runs of
# every golden deck, with and without --conserve-mass. A small library preloaded
# into the built program writes the bits of both arguments of each call and
# passes the call on to the C library; the model and its build are unchanged.
#   tests/data/lanes/record_pow_pairs.sh BUILD_DIR
set -euo pipefail
program="$(cd "$1" && pwd)/model/pointsnow"
cd "$(dirname "$0")/../../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/record.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
static FILE* out;
static float (*library_powf)(float, float);
float powf(float x, float y) {
  if (!out) {
    out = fopen(getenv("POW_PAIRS_FILE"), "ab");
    library_powf = (float (*)(float, float))dlsym(RTLD_NEXT, "powf");
  }
  float pair[2] = {x, y};
  fwrite(pair, sizeof pair, 1, out);
  return library_powf(x, y);
}
C
cc -O2 -shared -fPIC "$scratch/record.c" -o "$scratch/record.so" -ldl
for deck in tests/data/golden/*/; do
  for option in "" --conserve-mass; do
    rm -rf "$scratch/run" && mkdir "$scratch/run"
    cp "$deck"/{control,param,site,tf,forcing}.dat "$scratch/run/"
    (cd "$scratch/run" && POW_PAIRS_FILE="$scratch/pairs.raw" LD_PRELOAD="$scratch/record.so" \
      "$program" $option control.dat >/dev/null)
  done
done
python3 - "$scratch/pairs.raw" tests/data/lanes/golden_pow_pairs.bin <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
pairs = sorted({data[i:i + 8] for i in range(0, len(data), 8)})
open(sys.argv[2], "wb").write(b"".join(pairs))
print(f"{len(pairs)} distinct pairs")
PY
