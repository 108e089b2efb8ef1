#!/usr/bin/env bash
# The local pane on a folder of 100,000 files: opened, scrolled to the end, the middle and
# back, then sorted by time, with the longest stall of the window thread printed (goal:
# under 100 ms). The tests run the same case on a smaller folder.
# Usage: bench/run-pane-stall.sh [BUILD_DIR]   (default build/test, built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/test}
test_binary="$build_dir/tests/app/localdrive/localdrive_test"
if [ ! -x "$test_binary" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" -j2 --target localdrive_test
fi

for run in 1 2 3; do
  HARBOLINTH_BIG_FOLDER_FILES=${FILES:-100000} QT_QPA_PLATFORM=offscreen "$test_binary" \
    --gtest_filter=LocalPaneBigFolderTest.BigFolderOpensAndScrollsWithoutStallingTheWindow |
    grep 'Longest stall' | sed "s/^/run $run: /"
done
