#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ in their own tree (clang, with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS (default 20), several side by
# side (JOBS, default the number of cores, at most 8). Each run starts from the seeds in
# fuzz/corpus/<harness>/ and grows its own corpus in the build tree, so the tree's seeds
# stay as committed. Fails when any harness finds an input that breaks a property, crashes
# or hangs; that input is kept in build-fuzz/findings/<harness>/.
# Usage: tools/fuzz.sh [SECONDS]   (environment: JOBS, FUZZ_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
cores=$(nproc)
jobs=${JOBS:-$(( cores < 8 ? cores : 8 ))}

# Debian's clang-14 package installs clang-14; the clang package adds the plain names.
cc=${CC:-$(command -v clang || command -v clang-14 || echo clang)}
cxx=${CXX:-$(command -v clang++ || command -v clang++-14 || echo clang++)}
CC=$cc CXX=$cxx cmake -S . -B "$dir" -G Ninja -DONDREL_FUZZ=ON \
  -DONDREL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target fuzz_harnesses

harnesses=()
for seeds in fuzz/corpus/*/; do harnesses+=("$(basename "$seeds")"); done

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# One harness for the given time; its log and any finding stay in the build tree.
run_one() {
  local name=$1
  mkdir -p "$dir/fuzz-corpus/$name" "$dir/findings/$name" "$dir/fuzz-logs"
  "$dir/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/$name/" \
    "$dir/fuzz-corpus/$name" "fuzz/corpus/$name" >"$dir/fuzz-logs/$name.log" 2>&1
}

echo "fuzzing ${#harnesses[@]} harnesses for ${seconds}s each, $jobs at a time"
declare -A pids=()
for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
  pids[$name]=$!
done

failed=0
for name in "${harnesses[@]}"; do
  status=0
  wait "${pids[$name]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz-logs/$name.log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    printf '  %-16s ok       %12s runs\n' "$name" "${runs:-?}"
  else
    failed=1
    printf '  %-16s FINDING  (exit %d) see %s and %s\n' "$name" "$status" \
      "$dir/fuzz-logs/$name.log" "$dir/findings/$name/"
    grep -E 'property failed|ERROR: |runtime error' "$dir/fuzz-logs/$name.log" | head -n 3 | sed 's/^/      /'
  fi
done
exit "$failed"
