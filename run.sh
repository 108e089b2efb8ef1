#!/usr/bin/env bash
# Sets up, builds and starts Harbolinth. Usage: ./run.sh [program arguments]
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh

harbolinth_install_packages "${HARBOLINTH_BUILD_PACKAGES[@]}"
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARBOLINTH_TESTS=OFF >/dev/null
cmake --build build/run -j2

for program in build/run/app/harbolinth build/run/cli/harbolinth-cli; do
  if [ -x "$program" ]; then
    exec "$program" "$@"
  fi
done

cat <<'MSG'
Harbolinth's core libraries are built (build/run). Not built yet: the window program
(app/) and the command-line front end (cli/); ./run.sh starts whichever exists first.
Run ./test.sh to build and run the test suite.
MSG
