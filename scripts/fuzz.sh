#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for $FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DVEXOR_FUZZ=ON -DVEXOR_GUI=OFF -DVEXOR_TESTS=OFF \
  -DVEXOR_SANITIZE=ON >/dev/null
cmake --build "$dir"
for bin in "$dir"/fuzz/fuzz_*; do
  name=$(basename "$bin"); seeds=fuzz/corpus/${name#fuzz_}
  work=$dir/corpus-run/$name; mkdir -p "$work"
  echo "== $name"
  "$bin" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 "$work" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} 2>&1 | tail -n 12
done
