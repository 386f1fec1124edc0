#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for $FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DVEXOR_FUZZ=ON -DVEXOR_GUI=OFF -DVEXOR_TESTS=OFF \
  -DVEXOR_SANITIZE=ON >/dev/null
targets=$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)
# Only the fuzz targets: the programs are not built for fuzzing.
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target $targets
for name in $targets; do
  bin=$dir/fuzz/$name; seeds=fuzz/corpus/${name#fuzz_}
  work=$dir/corpus-run/$name; mkdir -p "$work"
  echo "== $name"
  args=("$work"); [ -d "$seeds" ] && args+=("$seeds")
  # A unit that runs for 30 s counts as a hang; findings land next to the log.
  "$bin" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=30 -artifact_prefix="$work-" \
    -print_final_stats=1 "${args[@]}" >"$work.log" 2>&1 || { tail -n 40 "$work.log"; exit 1; }
  grep -E "stat::number_of_executed_units" "$work.log" || true
done
