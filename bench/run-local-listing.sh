#!/usr/bin/env bash
# Times the local drive's listing of a folder of 100,000 files (item count, then every
# item loaded and sorted through a TreeStore) beside find doing the same file-system work
# (readdir and one stat per entry), and prints the ratios; the goal is at most 1.5. Runs
# alternate between the two so that a busy machine slows both alike; the best run of each
# counts, by wall time and by CPU time. Then aborted listings of that folder: the worst
# time until the caller saw the call Cancelled, and until the worker had stopped and
# dropped what it built (goal: at most 50 ms).
# Usage: bench/run-local-listing.sh [BUILD_DIR]   (default build/bench, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/bench}
folder=/tmp/harbolinth-bench/files
count=100000
runs=${RUNS:-9}

bench="$build_dir/bench/harbolinth_local_listing_bench"
if [ ! -x "$bench" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --target harbolinth_local_listing_bench
fi

if [ "$(find "$folder" -maxdepth 1 -type f 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$folder"
  mkdir -p "$folder"
  (cd "$folder" && seq -f 'file-%06g.dat' 0 $((count - 1)) | xargs touch)
fi

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

find "$folder" -maxdepth 1 -printf '%s %T@\n' >/dev/null  # warm the caches
find_wall="" find_cpu="" ours_wall="" ours_cpu=""
TIMEFORMAT='%R %U %S'
for _ in $(seq "$runs"); do
  read -r real user sys < <({ time find "$folder" -maxdepth 1 -printf '%s %T@\n' >/dev/null; } 2>&1)
  find_wall=$(min "$find_wall" "$(awk -v r="$real" 'BEGIN { print r * 1000 }')")
  find_cpu=$(min "$find_cpu" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print (u + s) * 1000 }')")
  out=$("$bench" "$folder" 1 listing)
  ours_wall=$(min "$ours_wall" "$(echo "$out" | sed -n 's/^listing_wall_ms=//p')")
  ours_cpu=$(min "$ours_cpu" "$(echo "$out" | sed -n 's/^listing_cpu_ms=//p')")
done
echo "$out" | grep '^items='
abort=$("$bench" "$folder" 3 abort)

awk -v fw="$find_wall" -v fc="$find_cpu" -v ow="$ours_wall" -v oc="$ours_cpu" 'BEGIN {
  printf "find_wall_ms=%.1f ours_wall_ms=%.1f ratio_wall=%.2f (goal <= 1.5)\n", fw, ow, ow / fw
  printf "find_cpu_ms=%.1f ours_cpu_ms=%.1f ratio_cpu=%.2f\n", fc, oc, oc / fc
}'
echo "$abort" | sed 's/^\(abort_worker_worst_ms=.*\)/\1 (goal <= 50)/'
